// The platform archive carried inside the setup program. Both symbols come
// from the object embed_platform, generated at build time from the archive;
// platform_pin.h, generated from the same archive, holds its SHA-256.
#pragma once

#include <cstdint>

extern "C" {
extern const unsigned char PLATFORM_ZIP[];
extern const std::uint32_t PLATFORM_ZIP_LEN;
}
