// Overlays on Wayland, where a client cannot place its windows or keep them
// from the focus: where the compositor offers the layer-shell protocol
// (wlroots compositors, KDE Plasma), the overlay becomes a layer surface on
// the overlay layer, anchored to the bottom centre of an output, that never
// takes the keyboard. The output is the one under the pointer where that is
// known (wayland_pointer_output.h), else the one the compositor picks.
// Elsewhere (GNOME) it stays an ordinary window the compositor places and
// may focus. GTK main thread only.
#pragma once

typedef struct _GtkWindow GtkWindow;

namespace lorvo::platform::linux {

// Before the window is realized. True when the window is now a layer
// surface, `bottom_margin` logical pixels above the output's bottom edge;
// false when the session or the compositor has no layer shell.
bool place_overlay_on_layer_shell(GtkWindow* window, int bottom_margin);

// True for a window place_overlay_on_layer_shell made a layer surface: the
// compositor places it, so moves are not asked for.
bool is_layer_surface(GtkWindow* window);

// Puts a layer surface on the monitor that contains the logical point
// (x, y), when one does and the surface is elsewhere.
void move_layer_surface_to_output_at(GtkWindow* window, double x, double y);

// Returns at once: asks the compositor, off the main thread, which output
// has the pointer, and moves the layer surface there when it is known.
void move_layer_surface_to_pointer_output(GtkWindow* window);

}  // namespace lorvo::platform::linux
