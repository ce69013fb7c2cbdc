#!/usr/bin/env python3
"""Draws the PNG sizes of the icon from sarakiyo.svg with librsvg and cairo
(the Debian libraries librsvg2-2 and libcairo2), into the current folder.
Usage: cd data/icons && ./render_pngs.py sarakiyo.svg 16 24 32 48 64 128 256"""
import ctypes, sys
rsvg = ctypes.CDLL("librsvg-2.so.2"); cairo = ctypes.CDLL("libcairo.so.2")
rsvg.rsvg_handle_new_from_file.restype = ctypes.c_void_p
rsvg.rsvg_handle_new_from_file.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
cairo.cairo_image_surface_create.restype = ctypes.c_void_p
cairo.cairo_create.restype = ctypes.c_void_p
cairo.cairo_create.argtypes = [ctypes.c_void_p]
cairo.cairo_surface_write_to_png.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
cairo.cairo_destroy.argtypes = [ctypes.c_void_p]; cairo.cairo_surface_destroy.argtypes = [ctypes.c_void_p]
class Rect(ctypes.Structure): _fields_ = [(n, ctypes.c_double) for n in "xywh"]
rsvg.rsvg_handle_render_document.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(Rect), ctypes.c_void_p]
src = sys.argv[1]
h = rsvg.rsvg_handle_new_from_file(src.encode(), None)
assert h
for size in map(int, sys.argv[2:]):
    surf = cairo.cairo_image_surface_create(0, size, size)  # ARGB32
    cr = cairo.cairo_create(surf)
    ok = rsvg.rsvg_handle_render_document(h, cr, ctypes.byref(Rect(0, 0, size, size)), None)
    assert ok
    cairo.cairo_surface_write_to_png(surf, f"sarakiyo-{size}.png".encode())
    cairo.cairo_destroy(cr); cairo.cairo_surface_destroy(surf)
