/*
 * Decodes a PNG through libpng's simplified API into packed 8-bit RGB, after noting how the file
 * itself stored its pixels; a file whose header cannot be read gives the default result with ok
 * false.
 */
#include "PngRead.h"

#include <cstring>

#include <png.h>

DecodedPng ReadPng(const std::filesystem::path& file) {
    DecodedPng out;
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, file.string().c_str())) return out;
    // Read before img.format is overwritten below, because until then it describes the file's own
    // format.
    out.rgb24 = (img.format & PNG_FORMAT_FLAG_COLOR) && !(img.format & PNG_FORMAT_FLAG_ALPHA) &&
                PNG_IMAGE_SAMPLE_COMPONENT_SIZE(img.format) == 1;
    out.palette = (img.format & PNG_FORMAT_FLAG_COLORMAP) != 0;
    img.format = PNG_FORMAT_RGB;
    out.width = static_cast<int>(img.width);
    out.height = static_cast<int>(img.height);
    out.rgb.resize(PNG_IMAGE_SIZE(img));
    out.ok = png_image_finish_read(&img, nullptr, out.rgb.data(), 0, nullptr) != 0;
    png_image_free(&img);
    return out;
}
