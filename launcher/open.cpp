// portfolio_ticker-open: what the menu entry runs. A menu throws away what a program prints, and
// the program without a holdings file only prints its usage; so, with no argument, this asks for
// the file in a chooser, then becomes the program on it. With arguments, as a file manager gives
// them, it becomes the program at once. Cancelling the chooser ends it with status 0. What went
// wrong it says in a message dialog: a missing program before any chooser, an unreadable file
// before the chooser comes back.
#include "portfolio_ticker.h"

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr char PROGRAM_NAME[] = "portfolio_ticker";
constexpr char USAGE[] =
    "Usage: portfolio_ticker-open [HOLDINGS_FILE]\n"
    "Opens portfolio_ticker's window on HOLDINGS_FILE; without one, asks for it in a file\n"
    "chooser first. Runs the portfolio_ticker installed beside it. See portfolio_ticker(1).\n";
// The launcher's exit status when the program cannot be started, as a shell's for a command
// it cannot run.
constexpr int CANNOT_START = 127;

struct DestroyWidget {
  void operator()(GtkWidget *widget) const { gtk_widget_destroy(widget); }
};
using Widget = std::unique_ptr<GtkWidget, DestroyWidget>;

// How this process takes signals as its parent started it. The toolkit changes it (GIO ignores
// SIGPIPE, and an ignored signal stays ignored across an exec); the program gets it back, as it
// would started by the same parent directly.
struct SignalState {
  struct sigaction actions[NSIG] = {};
  sigset_t mask;
};

SignalState current_signals() {
  SignalState state;
  for (int signal = 1; signal < NSIG; ++signal)
    sigaction(signal, nullptr, &state.actions[signal]);
  sigprocmask(SIG_SETMASK, nullptr, &state.mask);
  return state;
}

// Signals that cannot be changed, or that the C library keeps for itself, are refused and
// left as they are.
void restore_signals(const SignalState &state) {
  for (int signal = 1; signal < NSIG; ++signal)
    sigaction(signal, &state.actions[signal], nullptr);
  sigprocmask(SIG_SETMASK, &state.mask, nullptr);
}

// The toolkit leaves some of its descriptors open across an exec, such as the mount table the
// chooser reads; none of them is the program's to inherit. Marked rather than closed: the
// display's connection is still needed to say why, should the exec fail.
void close_descriptors_on_exec() {
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
    return;
  // Kernels before 5.11 refuse the flag (before 5.9, the call): one by one, then.
  g_autoptr(GDir) open_descriptors = g_dir_open("/proc/self/fd", 0, nullptr);
  if (open_descriptors == nullptr) {
    long limit = sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < limit; ++fd)
      fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return;
  }
  while (const char *name = g_dir_read_name(open_descriptors)) {
    int fd = std::atoi(name);
    if (fd > STDERR_FILENO)
      fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

// The program installed beside this one, so that one installation never starts another's; the
// one on the search path only when this one's own path cannot be read. Empty if there is none.
std::string program_path() {
  g_autofree char *self = g_file_read_link("/proc/self/exe", nullptr);
  if (self == nullptr) {
    g_autofree char *found = g_find_program_in_path(PROGRAM_NAME);
    return found == nullptr ? "" : found;
  }
  g_autofree char *folder = g_path_get_dirname(self);
  g_autofree char *path = g_build_filename(folder, PROGRAM_NAME, nullptr);
  return path;
}

// Why the program cannot be started, or empty when, as far as can be told before trying, it can.
std::string cannot_start(const std::string &program) {
  if (program.empty())
    return "It is neither beside portfolio_ticker-open nor on the search path.";
  struct stat status;
  if (stat(program.c_str(), &status) != 0)
    return std::string(g_strerror(errno)) + ".";
  if (!S_ISREG(status.st_mode) || access(program.c_str(), X_OK) != 0)
    return "It is not a program that can be run.";
  return "";
}

// Why the program could not read the holdings file, or empty when it can. It reads what it is
// given to its end before its window shows: a named pipe would hold it there, a device might
// never end. Only a regular file is opened here, without waiting, to try it: opening a device
// can act on it.
std::string cannot_read(const char *path) {
  struct stat status;
  if (stat(path, &status) != 0)
    return std::string(g_strerror(errno)) + ".";
  if (S_ISDIR(status.st_mode))
    return "It is a folder, not a file.";
  if (S_ISFIFO(status.st_mode))
    return "It is a named pipe, not a regular file.";
  if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
    return "It is a device, not a regular file.";
  if (!S_ISREG(status.st_mode))
    return "It is not a regular file.";
  Fd file(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0)
    return std::string(g_strerror(errno)) + ".";
  return "";
}

// GTK 3's accessibles of a window, an entry, a label and a button have no state set once their
// widget is gone, and a window's counts its children in a widget that is no more. The
// accessibility bridge still holds some of them for a while, on lease, and lists them to a screen
// reader with CRITICALs: the file chooser's location entry and its completion popup, which the
// chooser destroys at a Ctrl+L. Gone, such an accessible is defunct and has no children, as
// GTK's other accessibles are.
bool widget_gone(AtkObject *accessible) {
  return gtk_accessible_get_widget(GTK_ACCESSIBLE(accessible)) == nullptr;
}

template <GType (*accessible_type)()> struct DefunctWhenGone {
  static inline AtkStateSet *(*own_states)(AtkObject *) = nullptr;
  static inline gint (*own_count)(AtkObject *) = nullptr;
  static inline AtkObject *(*own_child)(AtkObject *, gint) = nullptr;

  static AtkStateSet *states(AtkObject *accessible) {
    if (!widget_gone(accessible))
      return own_states(accessible);
    AtkStateSet *defunct = atk_state_set_new();
    atk_state_set_add_state(defunct, ATK_STATE_DEFUNCT);
    return defunct;
  }
  static gint count(AtkObject *accessible) {
    return widget_gone(accessible) ? 0 : own_count(accessible);
  }
  static AtkObject *child(AtkObject *accessible, gint index) {
    return widget_gone(accessible) ? nullptr : own_child(accessible, index);
  }

  static void mend(bool children_too) {
    auto *kind = static_cast<AtkObjectClass *>(g_type_class_ref(accessible_type()));
    own_states = std::exchange(kind->ref_state_set, states);
    if (children_too) {
      own_count = std::exchange(kind->get_n_children, count);
      own_child = std::exchange(kind->ref_child, child);
    }
    g_type_class_unref(kind);
  }
};

void mend_accessibles_without_widget() {
  DefunctWhenGone<gtk_window_accessible_get_type>::mend(true);
  DefunctWhenGone<gtk_entry_accessible_get_type>::mend(false);
  DefunctWhenGone<gtk_label_accessible_get_type>::mend(false);
  DefunctWhenGone<gtk_button_accessible_get_type>::mend(false);
  DefunctWhenGone<gtk_toggle_button_accessible_get_type>::mend(false);
}

// Initialises the toolkit once; false where there is no display.
bool open_display() {
  if (gdk_display_get_default() != nullptr)
    return true;
  // The arguments are file names, none of them the toolkit's options.
  if (!gtk_init_check(nullptr, nullptr))
    return false;
  mend_accessibles_without_widget();
  gtk_window_set_default_icon_name("org.example.portfolio_ticker");
  return true;
}

// Says what went wrong and why on standard error and, where a display can be had, in a message
// dialog over the parent window (or on its own) until the user closes it.
void tell(GtkWidget *parent, const std::string &what, const std::string &why) {
  g_printerr("portfolio_ticker-open: %s: %s\n", what.c_str(), why.c_str());
  if (!open_display())
    return;
  Widget dialog(gtk_message_dialog_new(parent == nullptr ? nullptr : GTK_WINDOW(parent),
                                       GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                       what.c_str()));
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog.get()), "%s", why.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog.get()), "Portfolio Ticker");
  // Alone, it is the application's only window, not one that belongs to another.
  if (parent == nullptr)
    gtk_window_set_type_hint(GTK_WINDOW(dialog.get()), GDK_WINDOW_TYPE_HINT_NORMAL);
  gtk_dialog_run(GTK_DIALOG(dialog.get()));
}

std::string cannot_open(const char *path) {
  g_autofree char *name = g_filename_display_name(path);
  return std::string("Cannot open ") + name;
}

std::string cannot_start_at(const std::string &program) {
  g_autofree char *name = g_filename_display_name(program.c_str());
  return std::string("Cannot start ") + name;
}

// Replaces this process with the program on these arguments; returns only on failure, once it
// has been said, with the exit status to end with.
int become_program(const std::string &program, const std::vector<const char *> &args,
                   const SignalState &started) {
  std::vector<char *> argv = {const_cast<char *>(PROGRAM_NAME)};
  for (const char *arg : args)
    argv.push_back(const_cast<char *>(arg));
  argv.push_back(nullptr);
  restore_signals(started);
  execv(program.c_str(), argv.data());
  std::string why = std::string(g_strerror(errno)) + ".";
  tell(nullptr, cannot_start_at(program), why);
  return CANNOT_START;
}

// Where a user would look first for a holdings file: the folder of the example installed with
// this launcher (under the prefix its bin folder is in), else the documents folder, else home.
std::string first_folder() {
  g_autofree char *self = g_file_read_link("/proc/self/exe", nullptr);
  if (self != nullptr) {
    g_autofree char *bin = g_path_get_dirname(self);
    g_autofree char *prefix = g_path_get_dirname(bin);
    g_autofree char *examples =
        g_build_filename(prefix, "share", "doc", "portfolio-ticker", "examples", nullptr);
    if (g_file_test(examples, G_FILE_TEST_IS_DIR))
      return examples;
  }
  const char *documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (documents != nullptr && g_file_test(documents, G_FILE_TEST_IS_DIR))
    return documents;
  return g_get_home_dir();
}

// The chosen file's path, or null when the user cancels. A file that the program could not
// read is refused, saying why, and the choice asked again.
char *choose_holdings_file() {
  Widget dialog(gtk_file_chooser_dialog_new(
      "Choose a holdings file", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
      GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr));
  GtkFileChooser *chooser = GTK_FILE_CHOOSER(dialog.get());
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, first_folder().c_str());

  GtkFileFilter *csv = gtk_file_filter_new();
  gtk_file_filter_set_name(csv, "Holdings (CSV)");
  gtk_file_filter_add_mime_type(csv, "text/csv");
  gtk_file_filter_add_pattern(csv, "*.csv");
  gtk_file_chooser_add_filter(chooser, csv);
  GtkFileFilter *all = gtk_file_filter_new();
  gtk_file_filter_set_name(all, "All files");
  gtk_file_filter_add_pattern(all, "*");
  gtk_file_chooser_add_filter(chooser, all);

  while (gtk_dialog_run(GTK_DIALOG(dialog.get())) == GTK_RESPONSE_ACCEPT) {
    g_autofree char *path = gtk_file_chooser_get_filename(chooser);
    if (path == nullptr) {
      tell(dialog.get(), "Cannot open the file chosen", "It is not a file on this computer.");
      continue;
    }
    std::string problem = cannot_read(path);
    if (problem.empty())
      return g_steal_pointer(&path);
    tell(dialog.get(), cannot_open(path), problem);
  }
  return nullptr;
}

} // namespace

int main(int argc, char *argv[]) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  const SignalState started = current_signals();
  // The launcher's windows belong to the menu entry, as the program's does: the same class.
  g_set_prgname(PROGRAM_NAME);
  std::string program = program_path();
  if (std::string why = cannot_start(program); !why.empty()) {
    tell(nullptr, cannot_start_at(program.empty() ? PROGRAM_NAME : program), why);
    return CANNOT_START;
  }
  if (argc > 2)
    return become_program(program, std::vector<const char *>(argv + 1, argv + argc), started);
  if (argc == 2) {
    std::string problem = cannot_read(argv[1]);
    if (problem.empty())
      return become_program(program, {argv[1]}, started);
    tell(nullptr, cannot_open(argv[1]), problem);
  }

  if (!open_display()) {
    g_printerr("portfolio_ticker-open: no display to ask for a holdings file on\n");
    return 1;
  }
  g_autofree char *path = choose_holdings_file();
  if (path == nullptr)
    return 0;
  close_descriptors_on_exec();
  return become_program(program, {path}, started);
}
