// The window in-process with real GTK: the widgets builder() makes and the key handler.
#include "portfolio_ticker.h"
#include "support.h"

namespace {

TEST_F(WindowTest, BuilderMakesTheOneFixedSizeMonospaceWindow) {
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Example");
  EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(window)));
  EXPECT_EQ(gtk_container_get_border_width(GTK_CONTAINER(window)), 3u);
  EXPECT_TRUE(gtk_widget_get_visible(window));

  GtkWidget *fixed = gtk_bin_get_child(GTK_BIN(window));
  ASSERT_TRUE(GTK_IS_FIXED(fixed));
  // The list is a fresh container to free, but the widgets in it still belong to the parent, so
  // only the list is released.
  g_autoptr(GList) children = gtk_container_get_children(GTK_CONTAINER(fixed));
  ASSERT_EQ(g_list_length(children), 1u);
  EXPECT_EQ(children->data, output);
  ASSERT_TRUE(GTK_IS_LABEL(output));
  // Starting at -1 keeps a query that sets nothing from passing as position 0.
  int x = -1, y = -1;
  gtk_container_child_get(GTK_CONTAINER(fixed), output, "x", &x, "y", &y, nullptr);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_TRUE(gtk_widget_get_visible(output));

  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(output)), "text");
  EXPECT_FALSE(gtk_label_get_use_markup(GTK_LABEL(output)));
  PangoAttrList *attributes = gtk_label_get_attributes(GTK_LABEL(output));
  ASSERT_NE(attributes, nullptr);
  // Pango hands back copies, so the list and its attributes must both be freed at the end.
  GSList *list = pango_attr_list_get_attributes(attributes);
  ASSERT_EQ(g_slist_length(list), 1u);
  auto *font = static_cast<PangoAttrFontDesc *>(list->data);
  EXPECT_EQ(font->attr.klass->type, PANGO_ATTR_FONT_DESC);
  EXPECT_STREQ(pango_font_description_get_family(font->desc), "monospace");
  // The range runs from 0 to the largest index, so the font also covers longer text set later.
  EXPECT_EQ(font->attr.start_index, PANGO_ATTR_INDEX_FROM_TEXT_BEGINNING);
  EXPECT_EQ(font->attr.end_index, PANGO_ATTR_INDEX_TO_TEXT_END);
  g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(pango_attribute_destroy));
}

TEST_F(WindowTest, OtherKeysPassOn) {
  GdkEventKey key{};
  key.type = GDK_KEY_PRESS;
  // FALSE lets GTK offer the key to other handlers. No main loop runs here, so a stray
  // gtk_main_quit() would log a critical, which fails the fixture.
  for (guint other : {GDK_KEY_a, GDK_KEY_Return, GDK_KEY_q, GDK_KEY_F4}) {
    key.keyval = other;
    key.state = GDK_CONTROL_MASK;
    EXPECT_FALSE(on_key_input(window, &key, nullptr)) << other;
  }
}

TEST_F(WindowTest, EscapeQuitsWhateverTheModifiers) {
  GdkEventKey key{};
  key.type = GDK_KEY_PRESS;
  // The cast gives both list items one type; the second is 1 | 4 | 8 = 13.
  for (guint state : {0u, unsigned(GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK)}) {
    key.keyval = GDK_KEY_Escape;
    key.state = state;
    // Reset on each pass, so that a TRUE from the previous state cannot hide an unhandled key.
    gboolean handled = FALSE;
    EXPECT_TRUE(kit::main_loop_ends_after([&] { handled = on_key_input(window, &key, nullptr); }));
    EXPECT_TRUE(handled);
  }
}

} // namespace
