// Another program of the desktop session that misbehaves, on the virtual display: a clipboard
// owner and a drag source that hand over their data by incremental (INCR) transfers that never
// end or are huge, a clipboard owner whose small PNG image says it is WIDTH x HEIGHT pixels, a
// clipboard owner whose list of targets holds COUNT names nobody used before, and a drag source
// that drops a link.
//
//   hostile_x_client clipboard endless|BYTES SECONDS
//   hostile_x_client picture WIDTH HEIGHT SECONDS
//   hostile_x_client targets COUNT SECONDS
//   hostile_x_client hover WINDOW endless|BYTES SECONDS
//   hostile_x_client drop WINDOW URI SECONDS
//
// WINDOW is the target's top-level window (decimal). Prints "ready" once it owns its selection,
// then serves it until SECONDS have passed (a drop: until the target says it finished, at most
// SECONDS), and prints "sent N" with the bytes of data it handed over.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#define CHUNK (128 * 1024)
#define MAX_TRANSFERS 16

static Display* x;
static Window self;
static Atom incr, targets, utf8, uri_list, xdnd_selection, text_plain, png;
static const char* drop_uri;
static long long total = -1;  // -1: endless
static long long sent;
static unsigned char picture[2048];  // the PNG a picture owner hands over
static int picture_size;
static std::vector<Atom> listed;  // the targets offered, in "targets" mode the many new ones too

struct transfer {
  Window requestor;
  Atom property;
  long long left;  // -1: endless
  int done;
};
static transfer transfers[MAX_TRANSFERS];

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

static Atom atom(const char* name) {
  return XInternAtom(x, name, False);
}

static void notify(const XSelectionRequestEvent* req, Atom property) {
  XEvent answer;
  memset(&answer, 0, sizeof answer);
  answer.xselection.type = SelectionNotify;
  answer.xselection.requestor = req->requestor;
  answer.xselection.selection = req->selection;
  answer.xselection.target = req->target;
  answer.xselection.property = property;
  answer.xselection.time = req->time;
  XSendEvent(x, req->requestor, False, 0, &answer);
}

static void serve(const XSelectionRequestEvent* req) {
  const Atom property = req->property ? req->property : req->target;
  if (req->target == targets) {
    XChangeProperty(x, req->requestor, property, XA_ATOM, 32, PropModeReplace,
                    (unsigned char*)listed.data(), (int)listed.size());
    notify(req, property);
    return;
  }
  if (picture_size) {
    if (req->target != png) return notify(req, None);
    XChangeProperty(x, req->requestor, property, png, 8, PropModeReplace, picture, picture_size);
    sent += picture_size;
    notify(req, property);
    return;
  }
  if (drop_uri) {
    char list[4096];
    snprintf(list, sizeof list, "%s\r\n", drop_uri);
    XChangeProperty(x, req->requestor, property, req->target, 8, PropModeReplace,
                    (unsigned char*)list, (int)strlen(list));
    sent += (long long)strlen(list);
    notify(req, property);
    return;
  }
  for (int i = 0; i < MAX_TRANSFERS; ++i) {
    if (transfers[i].requestor && !transfers[i].done) continue;
    transfers[i] = transfer{req->requestor, property, total, 0};
    XSelectInput(x, req->requestor, PropertyChangeMask);
    long promised = total < 0 ? CHUNK : (long)(total > 0x7fffffff ? 0x7fffffff : total);
    XChangeProperty(x, req->requestor, property, incr, 32, PropModeReplace,
                    (unsigned char*)&promised, 1);
    notify(req, property);
    return;
  }
  notify(req, None);
}

// The requestor deleted the last part: the next one, or the end of the transfer.
static void next_part(const XPropertyEvent* ev) {
  static char chunk[CHUNK];
  if (!chunk[0]) memset(chunk, 'A', sizeof chunk);
  for (int i = 0; i < MAX_TRANSFERS; ++i) {
    transfer* t = &transfers[i];
    if (t->done || t->requestor != ev->window || t->property != ev->atom) continue;
    long long size = t->left < 0 || t->left > CHUNK ? CHUNK : t->left;
    XChangeProperty(x, t->requestor, t->property, utf8, 8, PropModeReplace, (unsigned char*)chunk,
                    (int)size);
    sent += size;
    if (t->left >= 0) {
      if (size == 0) t->done = 1;
      t->left -= size;
    }
    return;
  }
}

static void client_message(Window to, Atom type, long l0, long l1, long l2, long l3, long l4) {
  XEvent ev;
  memset(&ev, 0, sizeof ev);
  ev.xclient.type = ClientMessage;
  ev.xclient.window = to;
  ev.xclient.message_type = type;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = l0;
  ev.xclient.data.l[1] = l1;
  ev.xclient.data.l[2] = l2;
  ev.xclient.data.l[3] = l3;
  ev.xclient.data.l[4] = l4;
  XSendEvent(x, to, False, 0, &ev);
}

static unsigned long crc32(const unsigned char* data, int size) {
  unsigned long crc = 0xffffffffUL;
  for (int i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320UL & (0UL - (crc & 1)));
  }
  return crc ^ 0xffffffffUL;
}

static unsigned char* put32(unsigned char* at, unsigned long value) {
  for (int shift = 24; shift >= 0; shift -= 8) *at++ = (unsigned char)(value >> shift);
  return at;
}

// A chunk of `size` data bytes, already at `at + 8`: its length, type and check around them.
static unsigned char* chunk(unsigned char* at, const char* type, int size) {
  put32(at, (unsigned long)size);
  memcpy(at + 4, type, 4);
  return put32(at + 8 + size, crc32(at + 4, size + 4));
}

// An RGBA PNG whose header says `width` x `height` and whose data is a few zero bytes.
static void make_picture(unsigned long width, unsigned long height) {
  static const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  unsigned char* at = picture;
  memcpy(at, signature, sizeof signature);
  at += sizeof signature;
  unsigned char* header = put32(put32(at + 8, width), height);
  const unsigned char rest[] = {8, 6, 0, 0, 0};  // 8 bits, RGBA, no interlace
  memcpy(header, rest, sizeof rest);
  at = chunk(at, "IHDR", 13);
  // One stored (uncompressed) zlib block of zeros.
  const int zeros = 1024;
  unsigned char* data = at + 8;
  const unsigned char start[] = {0x78,
                                 0x01,
                                 0x01,
                                 zeros & 0xff,
                                 zeros >> 8,
                                 (unsigned char)~(zeros & 0xff),
                                 (unsigned char)~(zeros >> 8)};
  memcpy(data, start, sizeof start);
  memset(data + sizeof start, 0, zeros);
  put32(data + sizeof start + zeros, ((unsigned long)zeros << 16) | 1);  // their Adler-32
  at = chunk(at, "IDAT", (int)sizeof start + zeros + 4);
  at = chunk(at, "IEND", 0);
  picture_size = (int)(at - picture);
}

// A requestor may end (its window gone) while a part is on its way to it: that is no fault of
// this client's, which goes on serving the others.
static int on_error(Display*, XErrorEvent* error) {
  if (error->error_code == BadWindow) return 0;
  fprintf(stderr, "hostile_x_client: X error %d\n", error->error_code);
  exit(1);
}

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  x = XOpenDisplay(nullptr);
  if (!x) return 2;
  XSetErrorHandler(on_error);
  const char* mode = argv[1];
  const int many_targets = strcmp(mode, "targets") == 0;
  const int dragging = strcmp(mode, "hover") == 0 || strcmp(mode, "drop") == 0;
  Window target = dragging ? std::strtoul(argv[2], nullptr, 10) : 0;
  const char* amount = dragging ? argv[3] : argv[2];
  double seconds = atof(argv[argc - 1]);
  if (strcmp(mode, "drop") == 0)
    drop_uri = argv[3];
  else if (strcmp(mode, "picture") == 0 && argc == 5)
    make_picture(std::strtoul(argv[2], nullptr, 10), std::strtoul(argv[3], nullptr, 10));
  else if (strcmp(amount, "endless") != 0 && !many_targets)
    total = atoll(amount);
  incr = atom("INCR");
  targets = atom("TARGETS");
  utf8 = atom("UTF8_STRING");
  uri_list = atom("text/uri-list");
  text_plain = atom("text/plain;charset=utf-8");
  png = atom("image/png");
  xdnd_selection = atom("XdndSelection");
  listed = {targets, utf8, text_plain, XA_STRING, uri_list, png};
  if (picture_size) listed = {targets, png};
  if (many_targets) {  // names nobody interned before, interned in one go
    std::vector<std::string> names;
    for (long k = 0, n = atol(amount); k < n; ++k) {
      names.push_back("hostile-target-" + std::to_string(getpid()) + "-" + std::to_string(k));
    }
    std::vector<char*> raw;
    for (std::string& name : names) raw.push_back(name.data());
    std::vector<Atom> interned(raw.size());
    XInternAtoms(x, raw.data(), (int)raw.size(), False, interned.data());
    listed.insert(listed.end(), interned.begin(), interned.end());
  }
  self = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
  const Atom selection = dragging ? xdnd_selection : atom("CLIPBOARD");
  XSetSelectionOwner(x, selection, self, CurrentTime);
  XSync(x, False);
  if (XGetSelectionOwner(x, selection) != self) return 2;
  printf("ready\n");
  fflush(stdout);

  int px = 0, py = 0;
  if (dragging) {
    Window child;
    XWindowAttributes attributes;
    XGetWindowAttributes(x, target, &attributes);
    XTranslateCoordinates(x, target, DefaultRootWindow(x), attributes.width / 2,
                          attributes.height / 2, &px, &py, &child);
    client_message(target, atom("XdndEnter"), (long)self, 5L << 24, (long)uri_list,
                   (long)text_plain, 0);
  }
  const double end = now() + seconds;
  double next_position = 0;
  int dropped = 0, finished = 0;
  while (now() < end && !finished) {
    if (dragging && !dropped && now() >= next_position) {
      client_message(target, atom("XdndPosition"), (long)self, 0, ((long)px << 16) | py,
                     CurrentTime, (long)atom("XdndActionCopy"));
      next_position = now() + 0.05;
    }
    XFlush(x);
    while (XPending(x)) {
      XEvent ev;
      XNextEvent(x, &ev);
      if (ev.type == SelectionRequest) serve(&ev.xselectionrequest);
      if (ev.type == PropertyNotify && ev.xproperty.state == PropertyDelete) {
        next_part(&ev.xproperty);
      }
      if (ev.type == ClientMessage && ev.xclient.message_type == atom("XdndStatus") && drop_uri &&
          !dropped) {
        client_message(target, atom("XdndDrop"), (long)self, 0, CurrentTime, 0, 0);
        dropped = 1;
      }
      if (ev.type == ClientMessage && ev.xclient.message_type == atom("XdndFinished")) {
        finished = 1;
      }
    }
    pollfd fd = {ConnectionNumber(x), POLLIN, 0};
    poll(&fd, 1, 20);
  }
  if (dragging && !dropped) client_message(target, atom("XdndLeave"), (long)self, 0, 0, 0, 0);
  XSync(x, False);
  printf("sent %lld%s\n", sent, finished ? " finished" : "");
  XCloseDisplay(x);
  return 0;
}
