#ifndef XCLOSE_H
#define XCLOSE_H

#include <QString>

// Asks a window of the X display to close, the way a window manager or the end of a session
// does (WM_DELETE_WINDOW), whether or not it is shown. False when the request could not be sent.
bool send_close_request(const QString &display, const QString &windowId);

#endif // XCLOSE_H
