// Entry analysis and prologue relocation with Zydis.
#include "prologue.h"

#include <Zydis/Zydis.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace vantrel::hook_kit::detail {
namespace {

constexpr uint8_t kEndbr64[] = {0xF3, 0x0F, 0x1E, 0xFA};
// clang's -fsanitize=function: "jmp .+8" over 6 bytes that callers read as data.
constexpr uint8_t kSignatureJump[] = {0xEB, 0x06};
constexpr size_t kSignatureSize = 8;
// Without a symbol size, the scan for branches into the patch stops here at the latest.
constexpr size_t kScanLimit = 4096;

struct Decoded {
  ZydisDecodedInstruction ins;
  ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
};

// Built once, on the first call, for 64-bit code with a 64-bit stack; every decode in this file
// shares it.
const ZydisDecoder& Decoder() {
  static const ZydisDecoder decoder = [] {
    ZydisDecoder d;
    ZydisDecoderInit(&d, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    return d;
  }();
  return decoder;
}

// The decoder is never handed bytes past `readable`: with readable 10 and offset 7 it gets 3
// bytes, and a longer instruction fails to decode rather than reading beyond the view.
bool DecodeAt(const CodeView& code, size_t offset, Decoded* out) {
  if (offset >= code.readable) return false;
  size_t avail = std::min<size_t>(ZYDIS_MAX_INSTRUCTION_LENGTH, code.readable - offset);
  return ZYAN_SUCCESS(ZydisDecoderDecodeFull(&Decoder(), code.bytes + offset, avail, &out->ins, out->ops));
}

// Uses the same bounds as DecodeAt but skips operand decoding, because BranchesInto needs only
// lengths, mnemonics and raw immediates over many instructions.
bool DecodeShort(const CodeView& code, size_t offset, ZydisDecodedInstruction* out) {
  if (offset >= code.readable) return false;
  size_t avail = std::min<size_t>(ZYDIS_MAX_INSTRUCTION_LENGTH, code.readable - offset);
  return ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&Decoder(), nullptr, code.bytes + offset, avail, out));
}

// After one of these, execution does not go on at the next byte. AnalyzePrologue treats the first
// one as the function's end and accepts only padding after it.
bool IsTerminator(const ZydisDecodedInstruction& ins) {
  switch (ins.mnemonic) {
    case ZYDIS_MNEMONIC_RET:
    case ZYDIS_MNEMONIC_JMP:
    case ZYDIS_MNEMONIC_INT3:
    case ZYDIS_MNEMONIC_UD2:
    case ZYDIS_MNEMONIC_HLT:
      return true;
    default:
      return false;
  }
}

bool IsPadding(const ZydisDecodedInstruction& ins) {
  return ins.mnemonic == ZYDIS_MNEMONIC_NOP || ins.mnemonic == ZYDIS_MNEMONIC_INT3;
}

bool HasRelativeImmediate(const ZydisDecodedInstruction& ins) {
  return ins.raw.imm[0].is_relative || ins.raw.imm[1].is_relative;
}

// Destination of a relative branch at `address`.
uintptr_t BranchTarget(const ZydisDecodedInstruction& ins, uintptr_t address) {
  // The immediate is sign-extended and the sum wraps, so backward branches work: a 2-byte jmp at
  // 0x1000 with immediate -2 targets 0x1000 + 2 - 2 = 0x1000.
  const auto& imm = ins.raw.imm[0].is_relative ? ins.raw.imm[0] : ins.raw.imm[1];
  return address + ins.length + static_cast<uintptr_t>(imm.value.s);
}

// The displacement of a RIP-based operand counts from the instruction's end, so BuildTrampoline
// must rewrite it when the instruction moves.
bool IsRipRelative(const Decoded& d) {
  for (size_t i = 0; i < d.ins.operand_count; ++i) {
    if (d.ops[i].type == ZYDIS_OPERAND_TYPE_MEMORY && d.ops[i].mem.base == ZYDIS_REGISTER_RIP) return true;
  }
  return false;
}

bool FitsRel32(int64_t value) {
  return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
}

// Condition code of jcc rel8/rel32, or -1 for jrcxz/loop and other branches.
int ConditionCode(const ZydisDecodedInstruction& ins) {
  // The low nibble of both the short and near jcc opcodes is the condition, and pairs differ only
  // in bit 0. For example, opcode 0x74 gives 4, and 4 ^ 1 = 5 is its inverse.
  if (ins.opcode_map == ZYDIS_OPCODE_MAP_DEFAULT && ins.opcode >= 0x70 && ins.opcode <= 0x7F) return ins.opcode & 0x0F;
  if (ins.opcode_map == ZYDIS_OPCODE_MAP_0F && ins.opcode >= 0x80 && ins.opcode <= 0x8F) return ins.opcode & 0x0F;
  return -1;
}

// These rCX branches have no inverted form, so BuildTrampoline keeps the instruction itself and
// redirects its 8-bit displacement.
bool IsCounterBranch(const ZydisDecodedInstruction& ins) {
  switch (ins.mnemonic) {
    case ZYDIS_MNEMONIC_JCXZ:
    case ZYDIS_MNEMONIC_JECXZ:
    case ZYDIS_MNEMONIC_JRCXZ:
    case ZYDIS_MNEMONIC_LOOP:
    case ZYDIS_MNEMONIC_LOOPE:
    case ZYDIS_MNEMONIC_LOOPNE:
      return true;
    default:
      return false;
  }
}

// Appends to a Trampoline. A write past the fixed capacity returns false and leaves `size`
// unchanged. `at_` is where the bytes will run, so Here() gives the runtime address of the next
// byte.
class Emitter {
 public:
  Emitter(Trampoline* out, uintptr_t at) : out_(out), at_(at) {}

  bool Bytes(const uint8_t* data, size_t n) {
    if (out_->size + n > out_->bytes.size()) return false;
    std::memcpy(out_->bytes.data() + out_->size, data, n);
    out_->size += n;
    return true;
  }
  bool Byte(uint8_t b) { return Bytes(&b, 1); }
  // Stores in host byte order, which on x86-64 is the little-endian order the encodings need.
  bool U64(uint64_t v) { return Bytes(reinterpret_cast<const uint8_t*>(&v), 8); }
  bool I32(int32_t v) { return Bytes(reinterpret_cast<const uint8_t*>(&v), 4); }
  uintptr_t Here() const { return at_ + out_->size; }
  // jmp [rip+0]; dq destination
  bool AbsoluteJump(uintptr_t destination) {
    // The 6-byte jump reads its destination from the quadword right after it, 14 bytes in all, so
    // it reaches any address.
    static constexpr uint8_t kJmp[] = {0xFF, 0x25, 0, 0, 0, 0};
    return Bytes(kJmp, sizeof kJmp) && U64(destination);
  }
  // jmp rel32 when it reaches, else the absolute form.
  bool Jump(uintptr_t destination) {
    // rel32 counts from the end of the 5-byte jump. With Here() at 0x1000 and a destination of
    // 0x2000, rel = 0x2000 - 0x1005 = 0xFFB.
    int64_t rel = static_cast<int64_t>(destination - (Here() + 5));
    if (FitsRel32(rel)) return Byte(0xE9) && I32(static_cast<int32_t>(rel));
    return AbsoluteJump(destination);
  }

 private:
  Trampoline* out_;
  uintptr_t at_;
};

// Scans the rest of the function for relative branches into [lo, hi). Stops at the symbol's end,
// or without a symbol size at a ret/jmp that no earlier branch jumps beyond.
bool BranchesInto(const CodeView& code, size_t from, uintptr_t lo, uintptr_t hi) {
  size_t limit = std::min(code.readable, code.function_size ? code.function_size : kScanLimit);
  // `furthest` is the highest branch target seen inside the limit. A terminator ends the scan only
  // when no earlier branch targets beyond it; targets past the limit never extend it.
  uintptr_t furthest = code.address + from;
  size_t offset = from;
  ZydisDecodedInstruction ins;
  while (offset < limit && DecodeShort(code, offset, &ins)) {
    uintptr_t address = code.address + offset;
    if (HasRelativeImmediate(ins)) {
      uintptr_t target = BranchTarget(ins, address);
      if (target >= lo && target < hi) return true;
      if (target > furthest && target < code.address + limit) furthest = target;
    }
    offset += ins.length;
    // Suppose a jcc at offset 10 targets offset 40 and a ret sits at offset 20. After the ret,
    // address + 21 is not beyond address + 40, so scanning goes on.
    if (!code.function_size && IsTerminator(ins) && code.address + offset > furthest) break;
  }
  return false;
}

}  // namespace

Status AnalyzePrologue(const CodeView& code, Prologue* out) {
  Prologue p;
  // The prefix stays in place and the patch starts after it. Only an endbr64 is also repeated in
  // the trampoline.
  if (code.readable >= sizeof kEndbr64 && std::memcmp(code.bytes, kEndbr64, sizeof kEndbr64) == 0) {
    p.patch_offset = sizeof kEndbr64;
    p.keep_endbr = true;
  } else if (code.readable >= kSignatureSize &&
             std::memcmp(code.bytes, kSignatureJump, sizeof kSignatureJump) == 0) {
    p.patch_offset = kSignatureSize;
  }

  const uintptr_t patch_at = code.address + p.patch_offset;
  Decoded d;
  std::array<uintptr_t, kMaxPrologueInsns> targets{};
  std::array<bool, kMaxPrologueInsns> branches{};
  // Only whole instructions are taken. One that straddles kPatchSize is moved in full, so
  // `covered` may exceed 5, for example 1 + 4 + 3 = 8.
  while (p.covered < kPatchSize) {
    size_t offset = p.patch_offset + p.covered;
    if (!DecodeAt(code, offset, &d)) {
      // Running past the readable bytes is reported apart from bytes that do not decode.
      return offset >= code.readable ? Status::kTooShort : Status::kUndecodable;
    }
    if (p.ends_function) {
      // After the function's end only padding may be overwritten; real code there would be
      // destroyed by the jump.
      if (!IsPadding(d.ins)) return Status::kTooShort;
    } else {
      if (p.insn_count == kMaxPrologueInsns) return Status::kUnsupportedInstruction;
      // A caller still inside the callee would return into the middle of the new jump.
      if (d.ins.mnemonic == ZYDIS_MNEMONIC_CALL && p.covered + d.ins.length < kPatchSize) {
        return Status::kBranchIntoPatch;
      }
      if (HasRelativeImmediate(d.ins)) {
        branches[p.insn_count] = true;
        targets[p.insn_count] = BranchTarget(d.ins, code.address + offset);
      }
      p.insns[p.insn_count++] = {static_cast<uint8_t>(p.covered), d.ins.length};
      // This is set after the instruction is recorded, so the terminator itself moves and only
      // what follows it is checked for padding.
      p.ends_function = IsTerminator(d.ins);
    }
    p.covered += d.ins.length;
  }

  // Moved branches must not land in the range the patch replaces.
  const uintptr_t patched_end = patch_at + p.covered;
  for (size_t i = 0; i < p.insn_count; ++i) {
    // The lower bound is `code.address`, not `patch_at`, so branches into a kept prefix are
    // refused as well.
    if (branches[i] && targets[i] >= code.address && targets[i] < patched_end) return Status::kBranchIntoPatch;
  }
  // No scan is needed when the moved code ends the function. Otherwise scanning starts at the
  // first byte after the covered range.
  if (!p.ends_function && BranchesInto(code, p.patch_offset + p.covered, code.address, patched_end)) {
    return Status::kBranchIntoPatch;
  }
  *out = p;
  return Status::kOk;
}

// `prologue` must come from AnalyzePrologue over the same `code`.
Status BuildTrampoline(const CodeView& code, const Prologue& prologue, uintptr_t at, Trampoline* out) {
  Trampoline t;
  Emitter e(&t, at);
  // This cannot fail: the trampoline is still empty and far larger than 4 bytes.
  if (prologue.keep_endbr) e.Bytes(kEndbr64, sizeof kEndbr64);

  Decoded d;
  for (size_t i = 0; i < prologue.insn_count; ++i) {
    const PrologueInsn& insn = prologue.insns[i];
    const size_t offset = prologue.patch_offset + insn.offset;
    if (!DecodeAt(code, offset, &d)) return Status::kUndecodable;
    const uint8_t* src = code.bytes + offset;
    const uintptr_t address = code.address + offset;
    // Each moved instruction's offset in the trampoline is recorded before its replacement is
    // emitted, so a thread stopped at the original start resumes at the start of the replacement.
    t.from[t.map_count] = insn;
    t.to[t.map_count++] = static_cast<uint8_t>(t.size);

    bool ok = true;
    if (HasRelativeImmediate(d.ins)) {
      const uintptr_t target = BranchTarget(d.ins, address);
      // A jcc becomes a short jump with the inverted condition over the 14-byte absolute jump,
      // followed by that jump.
      const int cc = ConditionCode(d.ins);
      if (d.ins.mnemonic == ZYDIS_MNEMONIC_JMP) {
        // The trampoline may lie beyond rel32 reach of the target, so the absolute form is always
        // used.
        ok = e.AbsoluteJump(target);
      } else if (d.ins.mnemonic == ZYDIS_MNEMONIC_CALL) {
        // call [rip+2]; jmp +8; dq target
        static constexpr uint8_t kCall[] = {0xFF, 0x15, 0x02, 0, 0, 0, 0xEB, 0x08};
        // The call pushes the address of the jmp +8, which hops over the 8-byte target, so the
        // callee returns to the next moved instruction.
        ok = e.Bytes(kCall, sizeof kCall) && e.U64(target);
      } else if (cc >= 0) {
        // The inverted condition skips the absolute jump taken when the original one holds.
        ok = e.Byte(static_cast<uint8_t>(0x70 | (cc ^ 1))) && e.Byte(14) && e.AbsoluteJump(target);
      } else if (IsCounterBranch(d.ins) && d.ins.raw.imm[0].size == 8) {
        // jrcxz/loop +2; jmp +14; jmp [rip+0] target
        uint8_t copy[ZYDIS_MAX_INSTRUCTION_LENGTH];
        std::memcpy(copy, src, d.ins.length);
        // With rel8 set to 2, the taken path skips the 2-byte jmp +14 and lands on the absolute
        // jump to the target. Falling through, the jmp +14 skips those 14 bytes.
        copy[d.ins.raw.imm[0].offset] = 2;
        static constexpr uint8_t kSkip[] = {0xEB, 14};
        ok = e.Bytes(copy, d.ins.length) && e.Bytes(kSkip, sizeof kSkip) && e.AbsoluteJump(target);
      } else {
        return Status::kUnsupportedInstruction;
      }
    } else if (IsRipRelative(d)) {
      // Only a 32-bit displacement can be rewritten in place without changing the instruction's
      // length.
      if (d.ins.raw.disp.size != 32) return Status::kUnsupportedInstruction;
      const uintptr_t data = address + d.ins.length + static_cast<uintptr_t>(d.ins.raw.disp.value);
      // The address is resolved from the original location, then re-expressed from the copy's end.
      // The length is unchanged, so if the data sits at 0x5000 and the copy ends at 0x3000, the
      // new displacement is 0x2000.
      const int64_t disp = static_cast<int64_t>(data - (e.Here() + d.ins.length));
      // Fails when the trampoline lies more than the rel32 range away from the data.
      if (!FitsRel32(disp)) return Status::kOutOfRange;
      uint8_t copy[ZYDIS_MAX_INSTRUCTION_LENGTH];
      std::memcpy(copy, src, d.ins.length);
      const int32_t disp32 = static_cast<int32_t>(disp);
      std::memcpy(copy + d.ins.raw.disp.offset, &disp32, sizeof disp32);
      ok = e.Bytes(copy, d.ins.length);
    } else {
      ok = e.Bytes(src, d.ins.length);
    }
    // `ok` is false only when the Emitter ran out of capacity.
    if (!ok) return Status::kUnsupportedInstruction;
  }
  // Jumps back to the first byte after the covered range. This is left out when the moved code
  // ends the function, since nothing falls through to it.
  if (!prologue.ends_function &&
      !e.Jump(code.address + prologue.patch_offset + prologue.covered)) {
    return Status::kUnsupportedInstruction;
  }
  *out = t;
  return Status::kOk;
}

}  // namespace vantrel::hook_kit::detail
