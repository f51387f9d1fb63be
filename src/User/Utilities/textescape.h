#ifndef TEXTESCAPE_H
#define TEXTESCAPE_H

#include <QString>

// Texts from outside (a headset's identity, a record row, a file name) as a person may see
// them: a control character would move the cursor, clear the screen, set a terminal's title
// or start a forged line, so each is written as a C escape instead.

// Whether the text holds a control character (C0, DEL or C1).
bool has_control_character(const QString &text);

// The text with \n, \t, \r for those three, \xHH for every other control character, and the
// backslash doubled, so that an escape in the shown text always stands for a control character.
QString escaped_text(const QString &text);

// A log message as the log file writes it: escaped as above, but for the line breaks of the
// program's own multi-line forms (the tagged form, the start-up banner), and unchanged when it
// has no other control character.
QString escaped_log_message(const QString &message);

#endif // TEXTESCAPE_H
