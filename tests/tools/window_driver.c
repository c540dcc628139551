/* Drives the program's window from outside, as a user would: finds it by
 * its title, reads its controls, clicks them, closes it, answers message
 * boxes and reads the registry. A test tool, built and run by the
 * black-box tests in the same Wine prefix as the program:
 *
 *   x86_64-w64-mingw32-gcc -O2 -o window_driver.exe window_driver.c \
 *       -lshell32
 *   WINEPREFIX=... wine window_driver.exe COMMAND ARGS...
 *
 * Commands (TITLE is a top-level window's exact title; SECONDS how long to
 * wait for it to appear, 20 when left out):
 *
 *   info TITLE [SECONDS]     outer size, minimum track size, the texts of
 *                            the labels, check box and button, and the log
 *                            box's size
 *   log TITLE                the log box's text, as it is
 *   resize TITLE W H         asks for an outer size; prints the one it got
 *   check TITLE on|off       clicks the check box when it is not in that
 *                            state; prints its state afterwards
 *   click TITLE TEXT [N]     clicks the push button TEXT N times (1)
 *   close TITLE              asks the window to close (WM_CLOSE)
 *   msgbox TITLE [SECONDS] [ok]
 *                            finds a message box, prints its text and, with
 *                            "ok", presses its OK button
 *   reg-get KEY NAME         a value under HKEY_CURRENT_USER: its type,
 *                            size in bytes and text (or number), or
 *                            "missing"
 *   reg-delete KEY NAME      deletes it; "deleted" or "missing"
 *   reg-set-dword KEY NAME N writes N as a REG_DWORD value (the key is
 *                            made when missing)
 *
 * Output is UTF-8 with "\n" line ends; control texts are printed as
 * "kind: text" lines. Exit code 0 on success, 1 with a message when the
 * window or a control is not found, 2 for a wrong command line. The driver
 * is per-monitor DPI aware, so that sizes are the window's real pixels. */
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

static void put_utf8(const wchar_t *text, int len) {
  int n;
  char *buf;
  if (len < 0) len = (int)wcslen(text);
  if (len == 0) return;
  n = WideCharToMultiByte(CP_UTF8, 0, text, len, NULL, 0, NULL, NULL);
  buf = malloc((size_t)n);
  if (buf == NULL) return;
  WideCharToMultiByte(CP_UTF8, 0, text, len, buf, n, NULL, NULL);
  fwrite(buf, 1, (size_t)n, stdout);
  free(buf);
}

static void print_line(const char *kind, const wchar_t *text) {
  printf("%s: ", kind);
  put_utf8(text, -1);
  printf("\n");
}

static int fail(const char *what) {
  fflush(stdout);
  fprintf(stderr, "window_driver: %s\n", what);
  return 1;
}

/* Sends a message and gives the answer; a window that does not answer
 * within 10 s ends the driver with a message instead of hanging it. */
static LRESULT send_to(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(hwnd, msg, wp, lp, SMTO_ABORTIFHUNG, 10000,
                           &result)) {
    fflush(stdout);
    fprintf(stderr, "window_driver: the window does not answer (error %lu)\n",
            (unsigned long)GetLastError());
    exit(1);
  }
  return (LRESULT)result;
}

/* A control's text, asked of the control itself: GetWindowText gives only
 * the caption that the system keeps for a window of another process, not
 * what an edit control holds. */
static wchar_t *window_text(HWND hwnd) {
  LRESULT n = send_to(hwnd, WM_GETTEXTLENGTH, 0, 0);
  wchar_t *text = calloc((size_t)n + 1, sizeof(wchar_t));
  if (text != NULL) send_to(hwnd, WM_GETTEXT, (WPARAM)n + 1, (LPARAM)text);
  return text;
}

/* A top-level window's title, as the system keeps it: no message goes to
 * the window, so that a hung program elsewhere cannot hold up the search. */
static wchar_t *title_of(HWND hwnd) {
  int n = GetWindowTextLengthW(hwnd);
  wchar_t *text = calloc((size_t)n + 1, sizeof(wchar_t));
  if (text != NULL) GetWindowTextW(hwnd, text, n + 1);
  return text;
}

static int has_class(HWND hwnd, const wchar_t *cls) {
  wchar_t name[64];
  if (GetClassNameW(hwnd, name, 64) == 0) return 0;
  return _wcsicmp(name, cls) == 0;
}

struct find_top {
  const wchar_t *title;
  int want_box; /* 1: a message box (#32770); 0: anything else */
  HWND found;
};

static BOOL CALLBACK find_top_proc(HWND hwnd, LPARAM lp) {
  struct find_top *f = (struct find_top *)lp;
  wchar_t *text;
  int match;
  if (!IsWindowVisible(hwnd)) return TRUE;
  if (has_class(hwnd, L"#32770") != f->want_box) return TRUE;
  text = title_of(hwnd);
  match = text != NULL && wcscmp(text, f->title) == 0;
  free(text);
  if (!match) return TRUE;
  f->found = hwnd;
  return FALSE;
}

/* The visible top-level window titled exactly `title`, waiting up to
 * `seconds` for it. */
static HWND find_window(const wchar_t *title, int want_box, double seconds) {
  struct find_top f;
  DWORD end = GetTickCount() + (DWORD)(seconds * 1000);
  f.title = title;
  f.want_box = want_box;
  for (;;) {
    f.found = NULL;
    EnumWindows(find_top_proc, (LPARAM)&f);
    if (f.found != NULL) return f.found;
    if ((LONG)(GetTickCount() - end) >= 0) return NULL;
    Sleep(50);
  }
}

enum kind { KIND_LABEL, KIND_EDIT, KIND_CHECK, KIND_BUTTON, KIND_OTHER };

static enum kind kind_of(HWND hwnd) {
  LONG style = GetWindowLongW(hwnd, GWL_STYLE);
  if (has_class(hwnd, L"Static")) return KIND_LABEL;
  if (has_class(hwnd, L"Edit")) return KIND_EDIT;
  if (has_class(hwnd, L"Button")) {
    switch (style & BS_TYPEMASK) {
      case BS_CHECKBOX:
      case BS_AUTOCHECKBOX:
        return KIND_CHECK;
      case BS_PUSHBUTTON:
      case BS_DEFPUSHBUTTON:
        return KIND_BUTTON;
    }
  }
  return KIND_OTHER;
}

/* The children of `parent` that show on screen, in their order (the order
   of creation); a hidden one only names a control for screen readers. */
static int children(HWND parent, HWND *out, int max) {
  int n = 0;
  HWND child = GetWindow(parent, GW_CHILD);
  while (child != NULL && n < max) {
    if (IsWindowVisible(child)) out[n++] = child;
    child = GetWindow(child, GW_HWNDNEXT);
  }
  return n;
}

static HWND find_child(HWND parent, enum kind kind, const wchar_t *text) {
  HWND list[64];
  int i, n = children(parent, list, 64);
  for (i = 0; i < n; ++i) {
    wchar_t *t;
    int match;
    if (kind_of(list[i]) != kind) continue;
    if (text == NULL) return list[i];
    t = window_text(list[i]);
    match = t != NULL && wcscmp(t, text) == 0;
    free(t);
    if (match) return list[i];
  }
  return NULL;
}

struct find_all {
  const wchar_t *title;
  HWND found[16];
  int n;
};

static BOOL CALLBACK find_all_proc(HWND hwnd, LPARAM lp) {
  struct find_all *f = (struct find_all *)lp;
  wchar_t *text;
  if (f->n == 16) return FALSE;
  if (!IsWindowVisible(hwnd) || has_class(hwnd, L"#32770")) return TRUE;
  text = title_of(hwnd);
  if (text != NULL && wcscmp(text, f->title) == 0) f->found[f->n++] = hwnd;
  free(text);
  return TRUE;
}

/* Says on standard error which windows hold `title` and what each holds,
 * for a control that was not found. */
static void describe(const struct find_all *f) {
  int i, j, n;
  HWND list[64];
  fprintf(stderr, "window_driver: %d visible window(s) with that title\n",
          f->n);
  for (i = 0; i < f->n; ++i) {
    DWORD pid = 0;
    GetWindowThreadProcessId(f->found[i], &pid);
    n = children(f->found[i], list, 64);
    fprintf(stderr, "  window %p of process %lu: %d visible control(s)",
            (void *)f->found[i], (unsigned long)pid, n);
    for (j = 0; j < n; ++j) {
      wchar_t name[64];
      if (GetClassNameW(list[j], name, 64) == 0) wcscpy(name, L"?");
      fprintf(stderr, " %ls", name);
    }
    fprintf(stderr, "\n");
  }
}

/* A control of `kind` (with the text `text`, when given) in a visible
 * top-level window titled `title`, waiting up to `seconds` for both: a
 * window being made or ended by another process may be seen between two
 * of the system's steps. Every window with that title is asked. */
static HWND find_control(const wchar_t *title, enum kind kind,
                         const wchar_t *text, double seconds) {
  struct find_all f;
  DWORD end = GetTickCount() + (DWORD)(seconds * 1000);
  f.title = title;
  for (;;) {
    int i;
    f.n = 0;
    EnumWindows(find_all_proc, (LPARAM)&f);
    for (i = 0; i < f.n; ++i) {
      HWND control = find_child(f.found[i], kind, text);
      if (control != NULL) return control;
    }
    if ((LONG)(GetTickCount() - end) >= 0) {
      describe(&f);
      return NULL;
    }
    Sleep(50);
  }
}

static void make_dpi_aware(void) {
  typedef BOOL(WINAPI * set_context_fn)(HANDLE);
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  set_context_fn set_context = (set_context_fn)(void *)GetProcAddress(
      user32, "SetProcessDpiAwarenessContext");
  /* DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 */
  if (set_context == NULL || !set_context((HANDLE)(LONG_PTR)-4)) {
    SetProcessDPIAware();
  }
}

static void print_outer(const char *kind, HWND hwnd) {
  RECT r;
  GetWindowRect(hwnd, &r);
  printf("%s: %ld %ld\n", kind, (long)(r.right - r.left),
         (long)(r.bottom - r.top));
}

static int cmd_info(HWND hwnd) {
  MINMAXINFO mmi;
  HWND list[64];
  int i, n;
  print_outer("outer", hwnd);
  memset(&mmi, 0, sizeof(mmi));
  send_to(hwnd, WM_GETMINMAXINFO, 0, (LPARAM)&mmi);
  printf("mintrack: %ld %ld\n", (long)mmi.ptMinTrackSize.x,
         (long)mmi.ptMinTrackSize.y);
  n = children(hwnd, list, 64);
  for (i = 0; i < n; ++i) {
    wchar_t *text;
    const char *name = NULL;
    switch (kind_of(list[i])) {
      case KIND_LABEL:
        name = "label";
        break;
      case KIND_CHECK:
        name = send_to(list[i], BM_GETCHECK, 0, 0) == BST_CHECKED ? "check[x]"
                                                                  : "check[ ]";
        break;
      case KIND_BUTTON:
        name = "button";
        break;
      case KIND_EDIT:
        name = "edit";
        break;
      default:
        name = "other";
    }
    text = window_text(list[i]);
    if (kind_of(list[i]) == KIND_EDIT) {
      RECT r;
      GetWindowRect(list[i], &r);
      printf("%s: %ld %ld\n", name, (long)(r.right - r.left),
             (long)(r.bottom - r.top));
    } else {
      print_line(name, text != NULL ? text : L"");
    }
    free(text);
  }
  return 0;
}

static int cmd_msgbox(const wchar_t *title, double seconds, int press_ok) {
  HWND box = find_window(title, 1, seconds);
  HWND text, ok;
  wchar_t *t;
  if (box == NULL) return fail("no message box with that title");
  /* A message box keeps its text in the STATIC control 0xFFFF. */
  text = GetDlgItem(box, 0xFFFF);
  t = text != NULL ? window_text(text) : NULL;
  print_line("text", t != NULL ? t : L"");
  free(t);
  if (press_ok) {
    ok = GetDlgItem(box, IDOK);
    if (ok == NULL) return fail("the message box has no OK button");
    t = window_text(ok);
    print_line("pressed", t != NULL ? t : L"");
    free(t);
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), (LPARAM)ok);
  }
  return 0;
}

static int cmd_reg_get(const wchar_t *key, const wchar_t *name) {
  HKEY hkey;
  DWORD type = 0, size = 0;
  BYTE *data;
  LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_QUERY_VALUE, &hkey);
  if (rc == ERROR_SUCCESS) {
    rc = RegQueryValueExW(hkey, name, NULL, &type, NULL, &size);
  }
  if (rc == ERROR_FILE_NOT_FOUND) {
    printf("missing\n");
    return 0;
  }
  if (rc != ERROR_SUCCESS) return fail("cannot read the value");
  data = calloc((size_t)size + sizeof(wchar_t), 1);
  if (data == NULL) return fail("out of memory");
  rc = RegQueryValueExW(hkey, name, NULL, &type, data, &size);
  RegCloseKey(hkey);
  if (rc != ERROR_SUCCESS) return fail("cannot read the value");
  printf("type: %lu\nsize: %lu\n", (unsigned long)type, (unsigned long)size);
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    print_line("data", (const wchar_t *)data);
  } else if (type == REG_DWORD && size == sizeof(DWORD)) {
    printf("data: %lu\n", (unsigned long)*(DWORD *)data);
  }
  free(data);
  return 0;
}

static int cmd_reg_delete(const wchar_t *key, const wchar_t *name) {
  HKEY hkey;
  LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_SET_VALUE, &hkey);
  if (rc == ERROR_SUCCESS) {
    rc = RegDeleteValueW(hkey, name);
    RegCloseKey(hkey);
  }
  if (rc == ERROR_FILE_NOT_FOUND) {
    printf("missing\n");
    return 0;
  }
  if (rc != ERROR_SUCCESS) return fail("cannot delete the value");
  printf("deleted\n");
  return 0;
}

static int cmd_reg_set_dword(const wchar_t *key, const wchar_t *name,
                             DWORD value) {
  HKEY hkey;
  LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, NULL, 0, KEY_SET_VALUE,
                            NULL, &hkey, NULL);
  if (rc == ERROR_SUCCESS) {
    rc = RegSetValueExW(hkey, name, 0, REG_DWORD, (const BYTE *)&value,
                        sizeof(value));
    RegCloseKey(hkey);
  }
  if (rc != ERROR_SUCCESS) return fail("cannot write the value");
  printf("set\n");
  return 0;
}

static int usage(void) {
  fprintf(stderr,
          "usage: window_driver info|log|resize|check|click|close|msgbox|"
          "reg-get|reg-delete|reg-set-dword ARGS...\n");
  return 2;
}

int main(void) {
  int argc;
  wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  const wchar_t *cmd;
  HWND hwnd;

  _setmode(_fileno(stdout), _O_BINARY);
  make_dpi_aware();
  if (argv == NULL || argc < 3) return usage();
  cmd = argv[1];

  if (wcscmp(cmd, L"reg-get") == 0 && argc == 4) {
    return cmd_reg_get(argv[2], argv[3]);
  }
  if (wcscmp(cmd, L"reg-delete") == 0 && argc == 4) {
    return cmd_reg_delete(argv[2], argv[3]);
  }
  if (wcscmp(cmd, L"reg-set-dword") == 0 && argc == 5) {
    return cmd_reg_set_dword(argv[2], argv[3], (DWORD)_wtoi(argv[4]));
  }
  if (wcscmp(cmd, L"msgbox") == 0) {
    double seconds = argc > 3 ? _wtof(argv[3]) : 20;
    int ok = argc > 4 && wcscmp(argv[4], L"ok") == 0;
    return cmd_msgbox(argv[2], seconds, ok);
  }

  if (wcscmp(cmd, L"log") == 0) {
    HWND edit = find_control(argv[2], KIND_EDIT, NULL, 20);
    wchar_t *text;
    if (edit == NULL) return fail("no log box");
    text = window_text(edit);
    put_utf8(text != NULL ? text : L"", -1);
    free(text);
    return 0;
  }
  if (wcscmp(cmd, L"check") == 0 && argc == 4) {
    HWND box = find_control(argv[2], KIND_CHECK, NULL, 20);
    int want = wcscmp(argv[3], L"on") == 0;
    int is;
    if (box == NULL) return fail("no check box");
    is = send_to(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
    if (is != want) send_to(box, BM_CLICK, 0, 0);
    is = send_to(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
    printf("checked: %d\n", is);
    return 0;
  }
  if (wcscmp(cmd, L"click") == 0 && argc >= 4) {
    HWND button = find_control(argv[2], KIND_BUTTON, argv[3], 20);
    int i, times = argc > 4 ? _wtoi(argv[4]) : 1;
    if (button == NULL) return fail("no such button");
    for (i = 0; i < times; ++i) send_to(button, BM_CLICK, 0, 0);
    printf("clicked: %d\n", times);
    return 0;
  }

  hwnd = find_window(
      argv[2], 0, wcscmp(cmd, L"info") == 0 && argc > 3 ? _wtof(argv[3]) : 20);
  if (hwnd == NULL) return fail("no window with that title");

  if (wcscmp(cmd, L"info") == 0) return cmd_info(hwnd);
  if (wcscmp(cmd, L"resize") == 0 && argc == 5) {
    SetWindowPos(hwnd, NULL, 0, 0, _wtoi(argv[3]), _wtoi(argv[4]),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    print_outer("outer", hwnd);
    return 0;
  }
  if (wcscmp(cmd, L"close") == 0) {
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
    printf("closed\n");
    return 0;
  }
  return usage();
}
