// A clipboard manager as desktops run one: owns CLIPBOARD_MANAGER and, asked to save the
// clipboard (SAVE_TARGETS) by a program about to end, takes its text as UTF-8 and writes it
// to its output, and stays until its input ends. Says "ready" once it owns the selection;
// gives up after 30 seconds.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <string>
#include <unistd.h>

int main() {
    alarm(30);
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 2;
    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom manager = XInternAtom(display, "CLIPBOARD_MANAGER", False);
    const Atom save = XInternAtom(display, "SAVE_TARGETS", False);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom saved = XInternAtom(display, "QUORVANE_SAVED", False);
    XSetSelectionOwner(display, manager, window, CurrentTime);
    if (XGetSelectionOwner(display, manager) != window) return 3;
    XSync(display, False);
    std::puts("ready");
    std::fflush(stdout);
    XSelectionRequestEvent asked{};
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == SelectionRequest && event.xselectionrequest.selection == manager &&
            event.xselectionrequest.target == save) {
            asked = event.xselectionrequest;
            XConvertSelection(display, clipboard, utf8, saved, window, CurrentTime);
        } else if (event.type == SelectionNotify && event.xselection.requestor == window &&
                   asked.requestor != 0) {
            std::string text;
            if (event.xselection.property != None) {
                Atom type;
                int format;
                unsigned long count, left;
                unsigned char* data = nullptr;
                XGetWindowProperty(display, window, saved, 0, 1 << 24, True, AnyPropertyType, &type,
                                   &format, &count, &left, &data);
                if (data) {
                    text.assign(reinterpret_cast<const char*>(data), count);
                    XFree(data);
                }
            }
            // The program waits to hear that its clipboard was saved.
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = asked.requestor;
            reply.xselection.selection = asked.selection;
            reply.xselection.target = asked.target;
            reply.xselection.property = asked.property;
            reply.xselection.time = asked.time;
            XSendEvent(display, asked.requestor, False, NoEventMask, &reply);
            XFlush(display);
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fclose(stdout);
            // Still the manager while the program ends: it checks before it hears the reply.
            char any;
            while (read(0, &any, 1) > 0) {
            }
            return 0;
        }
    }
}
