/* The stb image decoder, image encoder and Vorbis decoder from their
   sources, for the sanitizer builds. */
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#include <stb_vorbis.h>
