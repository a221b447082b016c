// Overlays on Wayland, where a client cannot place its windows or keep them
// from the focus: where the compositor offers the layer-shell protocol
// (wlroots compositors, KDE Plasma), the overlay becomes a layer surface on
// the overlay layer, anchored to the bottom centre of the output, that never
// takes the keyboard. Elsewhere (GNOME) it stays an ordinary window the
// compositor places and may focus. GTK main thread only.
#pragma once

typedef struct _GtkWindow GtkWindow;

namespace lorvo::platform::linux {

// Before the window is realized. True when the window is now a layer
// surface; false when the session or the compositor has no layer shell.
bool place_overlay_on_layer_shell(GtkWindow* window);

// True for a window place_overlay_on_layer_shell made a layer surface: the
// compositor places it, so moves are not asked for.
bool is_layer_surface(GtkWindow* window);

}  // namespace lorvo::platform::linux
