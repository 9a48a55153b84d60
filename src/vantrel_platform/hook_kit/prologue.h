// Reading a function's entry and moving its first instructions into a trampoline.
// Pure functions over a byte view, so the rules can be checked on hand-made code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "vantrel/platform/hook_kit.h"

namespace vantrel::hook_kit::detail {

inline constexpr size_t kPatchSize = 5;         // jmp rel32
inline constexpr size_t kMaxPrologueInsns = 8;
inline constexpr size_t kMaxTrampolineSize = 112;

// Code to read: `bytes` holds what runs at `address`; `readable` bytes may be read.
struct CodeView {
  const uint8_t* bytes = nullptr;
  uintptr_t address = 0;
  size_t readable = 0;
  size_t function_size = 0;  // from the symbol table; 0 when unknown
};

struct PrologueInsn {
  uint8_t offset = 0;  // from the patch point
  uint8_t length = 0;
};

// What the patch covers.
struct Prologue {
  size_t patch_offset = 0;  // entry bytes left in place: endbr64, a sanitizer signature
  bool keep_endbr = false;  // the trampoline starts with endbr64 as well
  size_t covered = 0;       // whole instructions from the patch point, >= kPatchSize
  std::array<PrologueInsn, kMaxPrologueInsns> insns{};  // real instructions (padding excluded)
  size_t insn_count = 0;
  bool ends_function = false;  // a ret/jmp among them; only padding follows it
};

// Decodes the entry and refuses what cannot be moved: undecodable bytes, a function that ends
// before the patch size with real code after it, branches from the moved code back into the
// patched range, a call whose return address lies inside it, and (scanning the rest of the
// function) branches from elsewhere into it.
Status AnalyzePrologue(const CodeView& code, Prologue* out);

struct Trampoline {
  std::array<uint8_t, kMaxTrampolineSize> bytes{};
  size_t size = 0;
  // For each moved instruction: its offset from the patch point and its offset in the
  // trampoline, so a thread stopped inside the patched range can be moved.
  std::array<PrologueInsn, kMaxPrologueInsns> from{};
  std::array<uint8_t, kMaxPrologueInsns> to{};
  size_t map_count = 0;
};

// Builds the trampoline as it must run at `at`: the moved instructions with RIP-relative
// operands and relative branches retargeted, then a jump back behind the covered bytes.
Status BuildTrampoline(const CodeView& code, const Prologue& prologue, uintptr_t at, Trampoline* out);

}  // namespace vantrel::hook_kit::detail
