// OpenGL textures from PNG files: stb_image decodes to RGBA, glTexImage2D uploads; the handle
// is the texture name.
#include <cstdint>

#include <GL/gl.h>
#include <stb_image.h>

#include "vantrel/gui/opengl_renderer.h"

namespace vantrel::gui {
namespace {

// glGetError reports one flag per call; a lost context can keep reporting one.
constexpr int kMaxPendingErrors = 16;

}  // namespace

void* OpenGLTextureLoader::LoadTexture(const std::filesystem::path& file, int* width, int* height) {
  int w = 0;
  int h = 0;
  unsigned char* pixels = stbi_load(file.c_str(), &w, &h, nullptr, 4);
  if (pixels == nullptr) return nullptr;
  // An error left by an earlier call would be taken for this upload's own.
  for (int i = 0; i < kMaxPendingErrors && glGetError() != GL_NO_ERROR; ++i) {
  }
  GLuint name = 0;
  glGenTextures(1, &name);
  if (name == 0) {
    stbi_image_free(pixels);
    return nullptr;
  }
  glBindTexture(GL_TEXTURE_2D, name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  stbi_image_free(pixels);
  if (glGetError() != GL_NO_ERROR) {
    glDeleteTextures(1, &name);
    return nullptr;
  }
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return reinterpret_cast<void*>(static_cast<uintptr_t>(name));
}

void OpenGLTextureLoader::ReleaseTexture(void* handle) {
  if (handle == nullptr) return;
  const auto name = static_cast<GLuint>(reinterpret_cast<uintptr_t>(handle));
  glDeleteTextures(1, &name);
}

void OpenGLTextureLoader::DrawImage(void* handle, ImVec2 topLeft, ImVec2 bottomRight) {
  ImGui::GetWindowDrawList()->AddImage(handle, topLeft, bottomRight, ImVec2(0, 0), ImVec2(1, 1),
                                       IM_COL32_WHITE);
}

}  // namespace vantrel::gui
