#include "portfolio_ticker.h"

GtkWidget *window;
GtkWidget *output;

void builder() {
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Example");
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_container_set_border_width(GTK_CONTAINER(window), 3);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget *fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window), fixed);

  output = gtk_label_new("text");
  // A refresh may still be dispatched in the loop iteration that closed the window.
  g_object_add_weak_pointer(G_OBJECT(output), reinterpret_cast<gpointer *>(&output));

  g_autoptr(PangoFontDescription) font = pango_font_description_from_string("monospace");
  g_autoptr(PangoAttrList) attributes = pango_attr_list_new();
  pango_attr_list_insert(attributes, pango_attr_font_desc_new(font));
  gtk_label_set_attributes(GTK_LABEL(output), attributes);

  gtk_fixed_put(GTK_FIXED(fixed), output, 0, 0);
  // So that a screen reader says the report when the window opens, as it does a dialog's
  // text; a description would be said again at every refresh, a relation is not.
  atk_object_add_relationship(gtk_widget_get_accessible(window), ATK_RELATION_DESCRIBED_BY,
                              gtk_widget_get_accessible(output));
  gtk_widget_show_all(window);
}
