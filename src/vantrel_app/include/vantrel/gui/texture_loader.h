// TextureLoader: turns image files into textures the user interface draws. The renderer makes
// the one loader that matches its graphics back end; the context only holds a copy.
#pragma once

#include <filesystem>

#include <imgui.h>

namespace vantrel::gui {

class TextureLoader {
 public:
  virtual ~TextureLoader() = default;
  // A texture handle owned by the caller until ReleaseTexture, or null (nothing logged here).
  // width and height are written only on success.
  virtual void* LoadTexture(const std::filesystem::path& file, int* width, int* height) = 0;
  // A null handle does nothing.
  virtual void ReleaseTexture(void* handle) = 0;
  // The texture over the rectangle on the current window's draw list, white tint.
  virtual void DrawImage(void* handle, ImVec2 topLeft, ImVec2 bottomRight) = 0;
};

}  // namespace vantrel::gui
