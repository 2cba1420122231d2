#!/usr/bin/env python3
"""Renders orbel-zevra.svg to the PNG icons of the standard hicolor sizes.

The PNGs are committed; run this after changing the SVG. It renders with
librsvg and cairo, the libraries desktops draw SVG icons with (Debian:
librsvg2-2, libcairo2), called directly so that no converter program is
needed."""
import ctypes
import ctypes.util
import os
import sys

SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
CAIRO_FORMAT_ARGB32 = 0


def load(name, soname):
    return ctypes.CDLL(ctypes.util.find_library(name) or soname)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    svg = os.path.join(here, "orbel-zevra.svg").encode()
    rsvg = load("rsvg-2", "librsvg-2.so.2")
    cairo = load("cairo", "libcairo.so.2")
    rsvg.rsvg_handle_new_from_file.restype = ctypes.c_void_p
    rsvg.rsvg_handle_new_from_file.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
    rsvg.rsvg_handle_render_cairo.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    cairo.cairo_image_surface_create.restype = ctypes.c_void_p
    cairo.cairo_create.restype = ctypes.c_void_p
    cairo.cairo_create.argtypes = [ctypes.c_void_p]
    cairo.cairo_scale.argtypes = [ctypes.c_void_p, ctypes.c_double, ctypes.c_double]
    cairo.cairo_surface_write_to_png.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    cairo.cairo_destroy.argtypes = [ctypes.c_void_p]
    cairo.cairo_surface_destroy.argtypes = [ctypes.c_void_p]

    handle = rsvg.rsvg_handle_new_from_file(svg, None)
    if not handle:
        sys.exit("cannot read %s" % svg.decode())
    for size in SIZES:
        surface = cairo.cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size)
        cr = cairo.cairo_create(surface)
        cairo.cairo_scale(cr, size / 128.0, size / 128.0)  # the SVG's view box is 128 x 128
        if not rsvg.rsvg_handle_render_cairo(handle, cr):
            sys.exit("librsvg cannot render %s" % svg.decode())
        out = os.path.join(here, "orbel-zevra-%d.png" % size)
        if cairo.cairo_surface_write_to_png(surface, out.encode()) != 0:
            sys.exit("cannot write " + out)
        cairo.cairo_destroy(cr)
        cairo.cairo_surface_destroy(surface)
        print("wrote " + out)


main()
