// Decodes a PNG file completely with libpng (the files the export writes are real files).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct DecodedPng {
    bool ok = false;
    bool rgb24 = false;    // stored as 8-bit RGB without alpha (palette entries included)
    bool palette = false;  // stored as palette entries
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;  // width * height * 3
    unsigned char* at(int x, int y) { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

DecodedPng ReadPng(const std::filesystem::path& file);
