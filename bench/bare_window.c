/* The floor of the program's window, in C so that it loads neither libstdc++ nor any of the
 * program's code: the toolkit, a window that cannot be resized with the program's border, and
 * one monospace label.
 *
 *   bare_window TEXT
 *     shows TEXT.
 *   bare_window PLACEHOLDER HEAD TAIL PASSES URL...
 *     shows PLACEHOLDER; once its first frame is on the screen, and no earlier than 10 ms after
 *     the main loop starts, makes PASSES passes, each drawn before the next: `curl -s URL` for
 *     every URL, started as a fresh program as cheaply as can be and read to its end, then HEAD,
 * the time of day and TAIL as the label's text. After the last frame it prints "done" and stops
 *     itself, for its memory to be read. */
#define _GNU_SOURCE /* pipe2, close_range */
#include <gtk/gtk.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

static GtkWidget *label;
static char **urls;
static const char *head, *tail;
static int passes, passes_made;
static gboolean delay_over, frame_shown;
static gulong draw_handler, paint_handler;

/* Whether `curl -s url` ran to its end and succeeded. */
static gboolean fetch(char *url) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0)
    return FALSE;
  char *argv[] = {"curl", "-s", url, NULL};
  /* curl starts as a fresh program: no other descriptor, default signals, an empty mask. */
  sigset_t all, previous;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &previous);
  pid_t pid = vfork();
  if (pid == 0) {
    if (dup2(ends[1], STDOUT_FILENO) != -1) {
      close_range(STDERR_FILENO + 1, ~0U, 0);
      for (int signal = 1; signal < NSIG; ++signal)
        sigaction(signal, &(struct sigaction){.sa_handler = SIG_DFL}, NULL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, NULL);
      execvp(argv[0], argv);
    }
    _exit(127);
  }
  sigprocmask(SIG_SETMASK, &previous, NULL);
  close(ends[1]);
  if (pid == -1) {
    close(ends[0]);
    return FALSE;
  }
  char buffer[4096];
  ssize_t got;
  while ((got = read(ends[0], buffer, sizeof buffer)) != 0)
    if (got == -1 && errno != EINTR)
      break;
  close(ends[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

static void when_drawn(void);

static gboolean pass(gpointer unused) {
  (void)unused;
  GDateTime *now = g_date_time_new_now_local();
  gchar *time = g_date_time_format(now, "%H:%M:%S");
  for (char **url = urls; *url != NULL; ++url)
    if (!fetch(*url))
      exit(1);
  gchar *text = g_strconcat(head, time, tail, NULL);
  gtk_label_set_text(GTK_LABEL(label), text);
  /* The same text as the pass before would not be drawn again. */
  gtk_widget_queue_draw(label);
  g_free(text);
  g_free(time);
  g_date_time_unref(now);
  ++passes_made;
  when_drawn();
  return G_SOURCE_REMOVE;
}

/* The next pass once the last frame is on the screen and the first delay is over. */
static void next(void) {
  if (!delay_over || !frame_shown)
    return;
  if (passes_made < passes) {
    g_idle_add_full(G_PRIORITY_LOW, pass, NULL, NULL);
    return;
  }
  printf("done\n");
  fflush(stdout);
  raise(SIGSTOP);
}

static gboolean delay_ends(gpointer unused) {
  (void)unused;
  delay_over = TRUE;
  next();
  return G_SOURCE_REMOVE;
}

static void after_paint(GdkFrameClock *clock, gpointer unused) {
  (void)unused;
  g_signal_handler_disconnect(clock, paint_handler);
  /* The frame may still wait in the display connection. */
  gdk_display_sync(gdk_display_get_default());
  frame_shown = TRUE;
  next();
}

static gboolean on_draw(GtkWidget *widget, cairo_t *cr, gpointer unused) {
  (void)cr;
  (void)unused;
  g_signal_handler_disconnect(widget, draw_handler);
  paint_handler = g_signal_connect(gtk_widget_get_frame_clock(widget), "after-paint",
                                   G_CALLBACK(after_paint), NULL);
  return FALSE;
}

static void when_drawn(void) {
  frame_shown = FALSE;
  draw_handler = g_signal_connect(label, "draw", G_CALLBACK(on_draw), NULL);
}

int main(int argc, char *argv[]) {
  gtk_init(&argc, &argv);
  if (argc != 2 && argc < 6)
    return 2;
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_container_set_border_width(GTK_CONTAINER(window), 3);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  label = gtk_label_new(argv[1]);
  PangoFontDescription *font = pango_font_description_from_string("monospace");
  PangoAttrList *attributes = pango_attr_list_new();
  pango_attr_list_insert(attributes, pango_attr_font_desc_new(font));
  gtk_label_set_attributes(GTK_LABEL(label), attributes);
  pango_attr_list_unref(attributes);
  pango_font_description_free(font);

  gtk_container_add(GTK_CONTAINER(window), label);
  gtk_widget_show_all(window);
  if (argc > 2) {
    head = argv[2];
    tail = argv[3];
    passes = atoi(argv[4]);
    urls = argv + 5;
    when_drawn();
    g_timeout_add(10, delay_ends, NULL);
  }
  gtk_main();
  return 0;
}
