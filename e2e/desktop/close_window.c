/* Asks the program's top-level window to close the way a window manager's close
 * button does: a WM_DELETE_WINDOW client message (ICCCM 4.2.8.1). Under Xvfb
 * there is no window manager, so the toolkit gets the message directly.
 *
 *   close_window PID      exit 0 once sent, 1 when PID has no such window
 *
 * Built by the test that uses it: cc -o close_window close_window.c -lX11 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>

static long window_pid(Display* d, Window w, Atom net_wm_pid) {
  Atom type;
  int format;
  unsigned long count, left;
  unsigned char* data = NULL;
  long pid = -1;
  if (XGetWindowProperty(d, w, net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &left, &data) ==
          Success &&
      data && count == 1 && format == 32)
    pid = (long)*(unsigned long*)data;
  if (data) XFree(data);
  return pid;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: close_window PID\n");
    return 2;
  }
  long pid = strtol(argv[1], NULL, 10);
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  Atom net_wm_pid = XInternAtom(d, "_NET_WM_PID", False);
  Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  Atom delete_window = XInternAtom(d, "WM_DELETE_WINDOW", False);
  Window root_return, parent, *children = NULL;
  unsigned int n = 0;
  int sent = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n; i++) {
      XWindowAttributes attrs;
      if (window_pid(d, children[i], net_wm_pid) != pid || !XGetWindowAttributes(d, children[i], &attrs) ||
          attrs.map_state != IsViewable)
        continue;
      XEvent ev = {0};
      ev.xclient.type = ClientMessage;
      ev.xclient.window = children[i];
      ev.xclient.message_type = protocols;
      ev.xclient.format = 32;
      ev.xclient.data.l[0] = (long)delete_window;
      ev.xclient.data.l[1] = CurrentTime;
      XSendEvent(d, children[i], False, NoEventMask, &ev);
      sent = 1;
    }
    if (children) XFree(children);
  }
  XSync(d, False);
  XCloseDisplay(d);
  return sent ? 0 : 1;
}
