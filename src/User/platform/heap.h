#ifndef HEAP_H
#define HEAP_H

// The allocator's settings. The main window repaints twice a second through its drop shadow,
// which renders and blurs the whole window into images of about 1 MiB each time: such blocks stay
// in the heap for reuse instead of fresh pages being mapped (and faulted in) for every repaint.
// Called once at start-up, before any other thread runs.
void heap_keep_large_blocks();

// Hands the allocator's free pages back to the system (the allocator keeps them, in every
// thread's arena, for the next allocation). Any thread.
void heap_release_free_pages();

#endif // HEAP_H
