#ifndef SETTINGSPLAINTEXT_H
#define SETTINGSPLAINTEXT_H

#include <QByteArray>
#include <QStringList>

// The settings text as QSettings must read it so that no value is ever deserialised: every value
// (or list element) whose text, after the ini escapes are undone, begins with '@' gets one more
// '@' in front, which QSettings reads as the plain text that was written ("@Variant(...)" stays
// that text instead of becoming a QDataStream). Everything else is left byte for byte. The keys
// of the values so escaped ("Group/Key") are appended to escapedKeys.
//
// Where the ini syntax is odd (an unknown escape, spaces between quotes), a value is escaped
// when it might begin with '@': reading a strange value literally is harmless, deserialising it
// is not.
QByteArray settings_text_as_plain(const QByteArray &ini, QStringList *escapedKeys);

#endif // SETTINGSPLAINTEXT_H
