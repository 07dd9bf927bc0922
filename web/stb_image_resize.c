/* stb_image_resize for the WebAssembly module, from the same header Debian's
 * libstb is built from, which the converter links natively: the page's fit
 * runs the converter's resampling, not a browser's. */
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>
