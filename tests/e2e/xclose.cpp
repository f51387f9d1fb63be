// Kept apart from the tests: Xlib's macros (None, Bool, Status) clash with Qt's and gtest's names.
#include "xclose.h"

#include <X11/Xlib.h>

bool send_close_request(const QString &display, const QString &windowId)
{
    Display *d = XOpenDisplay(display.toLatin1().constData());
    if (!d)
        return false;
    const Window w = Window(windowId.toULong());
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(d, w, False, NoEventMask, &event) != 0;
    XFlush(d);
    XCloseDisplay(d);
    return sent;
}
