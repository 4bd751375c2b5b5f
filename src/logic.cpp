#include "portfolio_ticker.h"

void connect_signals() {
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_input), nullptr);
}

// Only the key value counts: Escape quits whatever modifiers are held with it.
gboolean on_key_input(GtkWidget *, GdkEventKey *event, gpointer) {
  if (event->keyval == GDK_KEY_Escape) {
    gtk_main_quit();
    return TRUE;
  }
  return FALSE;
}
