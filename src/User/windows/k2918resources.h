#ifndef K2918RESOURCES_H
#define K2918RESOURCES_H

// Registers the compiled-in pictures (":/pic/") and translations (":/tr/"). They live in a
// static library, so every program that shows a window calls this once at start.
void k2918_init_resources();

#endif // K2918RESOURCES_H
