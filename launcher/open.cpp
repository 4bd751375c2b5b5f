// portfolio_ticker-open: what the desktop's menu entry runs. The program needs a holdings file
// and prints only its usage text without one, which a menu throws away; so, started with no
// argument, this asks for the file in a file chooser and then becomes the program on it.
// Started with arguments, as a file manager starts it on a CSV file, it becomes the program on
// them at once. Cancelling the chooser ends it with status 0.
#include <gtk/gtk.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr char PROGRAM_NAME[] = "portfolio_ticker";

// The program installed beside this one, so that one installation never starts another's; the
// one on the search path only when this one's own path cannot be read.
std::string program_path() {
  g_autofree char *self = g_file_read_link("/proc/self/exe", nullptr);
  if (self == nullptr)
    return PROGRAM_NAME;
  g_autofree char *folder = g_path_get_dirname(self);
  g_autofree char *path = g_build_filename(folder, PROGRAM_NAME, nullptr);
  return path;
}

// Replaces this process with the program on these arguments; returns only on failure, with
// the exit status to end with.
int become_program(const std::vector<const char *> &args) {
  std::string path = program_path();
  std::vector<char *> argv = {const_cast<char *>(PROGRAM_NAME)};
  for (const char *arg : args)
    argv.push_back(const_cast<char *>(arg));
  argv.push_back(nullptr);
  execvp(path.c_str(), argv.data());
  std::fprintf(stderr, "portfolio_ticker-open: cannot start %s: %s\n", path.c_str(),
               std::strerror(errno));
  return 127;
}

// The chosen file's path, or null when the user cancels.
char *choose_holdings_file() {
  GtkWidget *dialog = gtk_file_chooser_dialog_new(
      "Choose a holdings file", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
      GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser *chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());

  GtkFileFilter *csv = gtk_file_filter_new();
  gtk_file_filter_set_name(csv, "Holdings (CSV)");
  gtk_file_filter_add_mime_type(csv, "text/csv");
  gtk_file_filter_add_pattern(csv, "*.csv");
  gtk_file_chooser_add_filter(chooser, csv);
  GtkFileFilter *all = gtk_file_filter_new();
  gtk_file_filter_set_name(all, "All files");
  gtk_file_filter_add_pattern(all, "*");
  gtk_file_chooser_add_filter(chooser, all);

  char *path = nullptr;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT)
    path = gtk_file_chooser_get_filename(chooser);
  gtk_widget_destroy(dialog);
  return path;
}

} // namespace

int main(int argc, char *argv[]) {
  if (argc > 1)
    return become_program(std::vector<const char *>(argv + 1, argv + argc));
  gtk_init(&argc, &argv);
  gtk_window_set_default_icon_name("org.example.portfolio_ticker");
  g_autofree char *path = choose_holdings_file();
  if (path == nullptr)
    return 0;
  // The toolkit leaves some of its descriptors open across an exec, such as the mount table
  // the chooser reads; none of them is the program's to inherit.
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  return become_program({path});
}
