/*
 * Produces a square window icon by decoding the logo asset, falling back to a cairo drawing when
 * the asset is absent or cannot be decoded. Either way the result is a new reference.
 */
#include "shell/window/window_icon.h"

#include <cairo.h>
#include <gdk/gdk.h>

#include <cmath>

namespace dalvo {
namespace {

constexpr int kSize = 128;  // the icon travels as a window property; keep it small

GdkPixbuf* fromLogo(const AssetSource& assets) {
  const Asset* logo = assets("logo.webp");
  if (!logo) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  const bool written = gdk_pixbuf_loader_write(
      loader, reinterpret_cast<const guchar*>(logo->bytes.data()), logo->bytes.size(), nullptr);
  // Closing marks the end of the data, so a truncated image may fail only here; hence both results
  // count.
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* icon = nullptr;
  if (written && closed) {
    // The loader owns this pixbuf; the scaled copy outlives it. A logo that is not square is
    // stretched.
    if (GdkPixbuf* full = gdk_pixbuf_loader_get_pixbuf(loader))
      icon = gdk_pixbuf_scale_simple(full, kSize, kSize, GDK_INTERP_BILINEAR);
  }
  g_object_unref(loader);
  return icon;
}

// A dark rounded square with a blue ring: the launcher's colours.
GdkPixbuf* drawn() {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
  cairo_t* cr = cairo_create(surface);
  const double r = kSize * 0.22, s = kSize;
  // Clockwise from the top right corner; cairo joins the arcs with straight edges.
  cairo_new_sub_path(cr);
  cairo_arc(cr, s - r, r, r, -M_PI / 2, 0);
  cairo_arc(cr, s - r, s - r, r, 0, M_PI / 2);
  cairo_arc(cr, r, s - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 6 / 255.0, 9 / 255.0, 15 / 255.0);
  cairo_fill(cr);
  // Width 12.8 around radius 35.84: the ring spans about 29.4 to 42.2 pixels from the centre.
  cairo_set_line_width(cr, s * 0.1);
  cairo_set_source_rgb(cr, 0x3b / 255.0, 0x82 / 255.0, 0xf6 / 255.0);
  cairo_arc(cr, s / 2, s / 2, s * 0.28, 0, 2 * M_PI);
  cairo_stroke(cr);
  cairo_destroy(cr);
  // Copies the pixels, so the surface can go afterwards.
  GdkPixbuf* icon = gdk_pixbuf_get_from_surface(surface, 0, 0, kSize, kSize);
  cairo_surface_destroy(surface);
  return icon;
}

}  // namespace

GdkPixbuf* makeWindowIcon(const AssetSource& assets) {
  if (GdkPixbuf* logo = fromLogo(assets)) return logo;
  return drawn();
}

}  // namespace dalvo
