// ToggleSwitch and StyledToggle: an on/off switch whose knob slides over the animation time.
// The configuration lives once per thread; the animation reads Dear ImGui's last-activated
// item and its timer, so only the switch clicked last animates.
#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "vantrel/common/logger.h"
#include "vantrel/gui/widgets.h"

namespace vantrel::gui {
namespace {

// Holds one configuration per thread, rewritten in part by every ToggleSwitch call.
// CurrentToggleConfig returns whatever the last call on this thread left there.
thread_local ToggleConfig toggleConfig;

// Dear ImGui 1.86 has no recoverable user-error report (its user-error macro asserts): each
// text is logged once per thread and drawing goes on with a corrected value.
void ReportUserError(const char* text) {
  // insert reports a new element only the first time a text is seen, so each distinct message is
  // logged once per thread.
  thread_local std::set<std::string> reported;
  if (reported.insert(text).second) GetLogger()->error("{}", text);
}

ImVec4 Lerp4(const ImVec4& a, const ImVec4& b, float t) {
  return ImVec4(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t,
                a.w + (b.w - a.w) * t);
}
float Lerp1(float a, float b, float t) { return a + (b - a) * t; }
// An all-zero colour counts as unset in ResolvePalette, so fully transparent black cannot be
// chosen as an override.
bool IsZero(const ImVec4& c) { return c.x == 0.0f && c.y == 0.0f && c.z == 0.0f && c.w == 0.0f; }

struct Palette {
  ImVec4 knob, knobHovered, frame, frameHovered, frameBorder, frameShadow, knobBorder, knobShadow,
      stateMark;
};

// Starts from style colours: on uses the Button colours for the frame and Text for the mark, while
// off uses FrameBg for both frame and mark. It then replaces each slot whose colour in the state's
// own palette is non-zero.
Palette ResolvePalette(const ToggleStateConfig& state, bool on) {
  const ImGuiStyle& style = ImGui::GetStyle();
  Palette p{style.Colors[ImGuiCol_Text],
            style.Colors[ImGuiCol_Text],
            on ? style.Colors[ImGuiCol_Button] : style.Colors[ImGuiCol_FrameBg],
            on ? style.Colors[ImGuiCol_ButtonHovered] : style.Colors[ImGuiCol_FrameBgHovered],
            style.Colors[ImGuiCol_Border],
            style.Colors[ImGuiCol_BorderShadow],
            style.Colors[ImGuiCol_Border],
            style.Colors[ImGuiCol_BorderShadow],
            on ? style.Colors[ImGuiCol_Text] : style.Colors[ImGuiCol_FrameBg]};
  if (const TogglePalette* own = state.palette) {
    auto take = [](ImVec4& slot, const ImVec4& colour) {
      if (!IsZero(colour)) slot = colour;
    };
    take(p.knob, own->knob);
    take(p.knobHovered, own->knobHovered);
    take(p.frame, own->frame);
    take(p.frameHovered, own->frameHovered);
    take(p.frameBorder, own->frameBorder);
    take(p.frameShadow, own->frameShadow);
    take(p.knobBorder, own->knobBorder);
    take(p.knobShadow, own->knobShadow);
    take(p.stateMark, own->stateMark);
  }
  return p;
}

// Blends each colour component by t. For example, alpha 0 and 1 at t = 0.25 gives 0.25.
Palette LerpPalette(const Palette& a, const Palette& b, float t) {
  return {Lerp4(a.knob, b.knob, t),           Lerp4(a.knobHovered, b.knobHovered, t),
          Lerp4(a.frame, b.frame, t),         Lerp4(a.frameHovered, b.frameHovered, t),
          Lerp4(a.frameBorder, b.frameBorder, t), Lerp4(a.frameShadow, b.frameShadow, t),
          Lerp4(a.knobBorder, b.knobBorder, t), Lerp4(a.knobShadow, b.knobShadow, t),
          Lerp4(a.stateMark, b.stateMark, t)};
}

// The decoration between the off (t = 0) and on (t = 1) states.
struct Decoration {
  float frameBorder, frameShadow, knobBorder, knobShadow;
  ImVec4 inset;
  ImVec2 offset;
};

// Blends every thickness, the inset and the knob offset between the two state configs. A border of
// 1 when off and 3 when on gives 2 at t = 0.5.
Decoration LerpDecoration(const ToggleStateConfig& off, const ToggleStateConfig& on, float t) {
  return {Lerp1(off.frameBorderThickness, on.frameBorderThickness, t),
          Lerp1(off.frameShadowThickness, on.frameShadowThickness, t),
          Lerp1(off.knobBorderThickness, on.knobBorderThickness, t),
          Lerp1(off.knobShadowThickness, on.knobShadowThickness, t),
          Lerp4(off.knobInset, on.knobInset, t),
          ImVec2(Lerp1(off.knobOffset.x, on.knobOffset.x, t), Lerp1(off.knobOffset.y, on.knobOffset.y, t))};
}

// Checks and corrects the configuration; returns false when no knob can be drawn.
bool ValidateConfig(ToggleConfig& c) {
  // Negative sizes are only reported. ToggleSwitch uses a size only when it is positive, so they
  // fall back like zero.
  if (c.size.x < 0.0f) ReportUserError("Size.x specified was negative.");
  if (c.size.y < 0.0f) ReportUserError("Size.y specified was negative.");
  // A NaN knob rounding is the one failure. The caller still lays out the item and handles clicks,
  // but draws no switch graphics, only the label.
  if (std::isnan(c.knobRounding)) {
    ReportUserError("No toggle knob type to draw.");
    return false;
  }
  // Runs only after the checks pass: the duration is at least 0, both roundings are fractions in
  // [0, 1], and the width is 1 to 10 times the height.
  c.animationDuration = std::max(c.animationDuration, 0.0f);
  c.frameRounding = std::clamp(c.frameRounding, 0.0f, 1.0f);
  c.knobRounding = std::clamp(c.knobRounding, 0.0f, 1.0f);
  c.widthRatio = std::clamp(c.widthRatio, 1.0f, 10.0f);
  return true;
}

void DrawStateMarks(ImDrawList* dl, const ImRect& frame, const ToggleConfig& c, const Palette& onColours,
                    const Palette& offColours) {
  // Each mark sits in a circle of half the frame height at one end. The on mark is at the left and
  // the off mark at the right, the ends the knob leaves free in that state.
  const float h = frame.GetHeight();
  const float r = h * 0.5f;
  const ImVec2 onCentre(frame.Min.x + r, frame.Min.y + r);
  const ImVec2 offCentre(frame.Max.x - r, frame.Min.y + r);
  const ImU32 onCol = ImGui::GetColorU32(onColours.stateMark);
  const ImU32 offCol = ImGui::GetColorU32(offColours.stateMark);
  switch (c.stateMarkStyle) {
    case 1:  // a bar for on, a ring for off
      dl->AddLine(ImVec2(onCentre.x, onCentre.y - r * 0.4f), ImVec2(onCentre.x, onCentre.y + r * 0.4f), onCol, 1.5f);
      dl->AddCircle(offCentre, r * 0.4f, offCol, 0, 1.5f);
      break;
    case 2:  // a dot
      dl->AddCircleFilled(onCentre, r * 0.2f, onCol);
      dl->AddCircleFilled(offCentre, r * 0.2f, offCol);
      break;
    // Missing labels default to "1" and "0", each centred on its end.
    default: {
      const char* onText = c.on.label != nullptr ? c.on.label : "1";
      const char* offText = c.off.label != nullptr ? c.off.label : "0";
      const ImVec2 onSize = ImGui::CalcTextSize(onText);
      const ImVec2 offSize = ImGui::CalcTextSize(offText);
      dl->AddText(ImVec2(onCentre.x - onSize.x * 0.5f, onCentre.y - onSize.y * 0.5f), onCol, onText);
      dl->AddText(ImVec2(offCentre.x - offSize.x * 0.5f, offCentre.y - offSize.y * 0.5f), offCol, offText);
    }
  }
}

void DrawToggle(ImDrawList* dl, const ImRect& frame, const ToggleConfig& c, float t, bool animated,
                bool on, bool hovered) {
  const float h = frame.GetHeight();
  const float r = h * 0.5f;
  const Palette onColours = ResolvePalette(c.on, true);
  const Palette offColours = ResolvePalette(c.off, false);
  Palette colours;
  Decoration deco;
  if (animated) {
    // t values within 0.0001 of an end are snapped, so the colours and decoration reach the exact
    // on or off values. The knob position below still uses the unsnapped t.
    const float tt = t < 0.0001f ? 0.0f : (t > 0.9999f ? 1.0f : t);
    colours = LerpPalette(offColours, onColours, tt);
    deco = LerpDecoration(c.off, c.on, tt);
  } else {
    // Without animation the colours and decoration jump to the state of the value, while the knob
    // position still comes from t, which is 0.5 for a mixed value.
    colours = on ? onColours : offColours;
    deco = LerpDecoration(c.off, c.on, on ? 1.0f : 0.0f);
  }
  const ImU32 frameCol = ImGui::GetColorU32(hovered ? colours.frameHovered : colours.frame);
  const ImU32 knobCol = ImGui::GetColorU32(hovered ? colours.knobHovered : colours.knob);
  // frameRounding is a fraction of the frame height, so the 1.0 set by ToggleSwitch asks for a
  // corner radius of h.
  const float rounding = c.frameRounding * h;

  // The shadow is drawn before the fill and straddles the frame edge, half outside. The border
  // below is drawn after the fill and lies fully inside.
  if ((c.flags & ToggleFrameShadow) && deco.frameShadow > 0.0f) {
    const float half = deco.frameShadow * 0.5f;
    dl->AddRect(ImVec2(frame.Min.x - half, frame.Min.y - half), ImVec2(frame.Max.x + half, frame.Max.y + half),
                ImGui::GetColorU32(colours.frameShadow), rounding, 0, deco.frameShadow);
  }
  dl->AddRectFilled(frame.Min, frame.Max, frameCol, rounding);
  if ((c.flags & ToggleFrameBorder) && deco.frameBorder > 0.0f) {
    const float half = deco.frameBorder * 0.5f;
    dl->AddRect(ImVec2(frame.Min.x + half, frame.Min.y + half), ImVec2(frame.Max.x - half, frame.Max.y - half),
                ImGui::GetColorU32(colours.frameBorder), rounding, 0, deco.frameBorder);
  }
  // Marks are drawn after the frame and before the knob, so the knob covers the mark at its end.
  // Both marks use the fixed on and off palettes, not the blended colours.
  if (c.flags & ToggleStateMarks) DrawStateMarks(dl, frame, c, onColours, offColours);

  const ImVec4& in = deco.inset;
  // Rounding 1 gives a circular knob whose inset is the mean of the four sides, so (2, 2, 2, 2)
  // gives radius r − 2. The inset is capped at r so the radius never goes negative.
  if (c.knobRounding >= 1.0f) {
    float inset = (in.x + in.y + in.z + in.w) * 0.25f;
    if (inset > r) {
      ReportUserError("Inset size needs to be smaller or equal to the knob's radius for circular knobs.");
      inset = r;
    }
    // The centre travels between the two end circles, and offset.x moves both ends inward. At t =
    // 0.5 it sits in the middle.
    const float from = frame.Min.x + r + deco.offset.x;
    const float to = frame.Max.x - r - deco.offset.x;
    const ImVec2 centre(from + (to - from) * t, frame.Min.y + r + deco.offset.y);
    const float radius = r - inset;
    // The shadow ring lies just outside the knob and the border ring below lies just inside it.
    if ((c.flags & ToggleKnobShadow) && deco.knobShadow > 0.0f) {
      dl->AddCircle(centre, radius + deco.knobShadow * 0.5f, ImGui::GetColorU32(colours.knobShadow), 0, deco.knobShadow);
    }
    dl->AddCircleFilled(centre, radius, knobCol);
    if ((c.flags & ToggleKnobBorder) && deco.knobBorder > 0.0f) {
      dl->AddCircle(centre, radius - deco.knobBorder * 0.5f, ImGui::GetColorU32(colours.knobBorder), 0, deco.knobBorder);
    }
    return;
  }
  // Otherwise the knob is a rounded rectangle: the height minus the left and right insets (x, z)
  // wide, and minus the top and bottom insets (y, w) high. With h = 20 and insets of 2 that gives
  // 16 × 16.
  const float knobW = h - in.x - in.z;
  const float knobH = h - in.y - in.w;
  const float from = frame.Min.x + in.x + deco.offset.x;
  // The left edge runs from in.x past the frame's left to the point where the right edge sits in.z
  // inside the frame's right, both ends moved inward by offset.x.
  const float to = frame.Max.x - in.z - knobW - deco.offset.x;
  const ImVec2 min(from + (to - from) * t, frame.Min.y + in.y + deco.offset.y);
  const ImVec2 max(min.x + knobW, min.y + knobH);
  // Rounding is a fraction of half the knob's shorter side.
  const float knobRounding = c.knobRounding * std::min(knobW, knobH) * 0.5f;
  if ((c.flags & ToggleKnobShadow) && deco.knobShadow > 0.0f) {
    const float half = deco.knobShadow * 0.5f;
    dl->AddRect(ImVec2(min.x - half, min.y - half), ImVec2(max.x + half, max.y + half),
                ImGui::GetColorU32(colours.knobShadow), knobRounding, 0, deco.knobShadow);
  }
  dl->AddRectFilled(min, max, knobCol, knobRounding);
  if ((c.flags & ToggleKnobBorder) && deco.knobBorder > 0.0f) {
    const float half = deco.knobBorder * 0.5f;
    dl->AddRect(ImVec2(min.x + half, min.y + half), ImVec2(max.x - half, max.y - half),
                ImGui::GetColorU32(colours.knobBorder), knobRounding, 0, deco.knobBorder);
  }
}

}  // namespace

const ToggleConfig& CurrentToggleConfig() { return toggleConfig; }

bool ToggleSwitch(const char* label, bool* value, int32_t flags, ImVec2 size) {
  // Each call overwrites flags, size, both roundings and the duration. Every other field keeps
  // whatever earlier code put in the thread's config.
  ToggleConfig& c = toggleConfig;
  c.flags = flags;
  c.size = size;
  c.frameRounding = 1.0f;
  c.knobRounding = 1.0f;
  // The knob slides for 0.1 s, and only with ToggleAnimate.
  c.animationDuration = (flags & ToggleAnimate) ? 0.1f : 0.0f;
  // Validation is done before layout. When it fails, layout and clicks still happen and only
  // DrawToggle is skipped.
  const bool drawable = ValidateConfig(c);

  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  ImGuiContext& g = *GImGui;
  const ImGuiStyle& style = g.Style;
  const ImGuiID id = window->GetID(label);

  // A non-positive size falls back: the height to the frame height, and the width to the height
  // times widthRatio.
  const float height = c.size.y > 0.0f ? c.size.y : ImGui::GetFrameHeight();
  const float width = c.size.x > 0.0f ? c.size.x : height * c.widthRatio;
  const ImVec2 labelSize = ImGui::CalcTextSize(label, nullptr, true);
  const ImVec2 pos = window->DC.CursorPos;
  const ImRect frame(pos, ImVec2(pos.x + width, pos.y + height));
  const float labelPart = labelSize.x > 0.0f ? style.ItemInnerSpacing.x + labelSize.x : 0.0f;
  // The clickable box covers switch and label, with ItemInnerSpacing.x between them when the label
  // has visible text.
  const ImRect total(pos, ImVec2(pos.x + width + labelPart, pos.y + std::max(height, labelSize.y)));
  ImGui::ItemSize(total, style.FramePadding.y);
  if (!ImGui::ItemAdd(total, id)) return false;

  bool hovered = false;
  bool held = false;
  // PressedOnClick flips the value on mouse down, and MarkItemEdited records the change for the
  // item-edited query.
  const bool pressed = ImGui::ButtonBehavior(total, id, &hovered, &held, ImGuiButtonFlags_PressedOnClick);
  if (pressed) {
    *value = !*value;
    ImGui::MarkItemEdited(id);
  }
  // A mixed-value item is drawn with the knob half way while it is not animating.
  const bool mixed = (g.LastItemData.InFlags & ImGuiItemFlags_MixedValue) != 0;

  const bool animated = (c.flags & ToggleAnimate) && c.animationDuration > 0.0f;
  float t;
  // Dear ImGui's last active item and its timer drive the slide. p runs from 0 to 1 over the
  // duration, and t follows the new value: p when turned on, 1 − p when turned off. For example,
  // 0.05 s after turning on with 0.1 s gives t = 0.5.
  if (animated && g.LastActiveId == id) {
    const float p = std::clamp(g.LastActiveIdTimer / c.animationDuration, 0.0f, 1.0f);
    t = *value ? p : 1.0f - p;
  } else {
    t = mixed ? 0.5f : (*value ? 1.0f : 0.0f);
  }
  if (drawable) DrawToggle(window->DrawList, frame, c, t, animated, *value, hovered);

  const ImVec2 labelPos(frame.Max.x + style.ItemInnerSpacing.x, frame.Min.y + (height - labelSize.y) * 0.5f);
  // When text logging is enabled, the state is written as a checkbox mark.
  if (g.LogEnabled) ImGui::LogRenderedText(&labelPos, mixed ? "[~]" : (*value ? "[x]" : "[ ]"));
  if (labelSize.x > 0.0f) ImGui::RenderText(labelPos, label);
  return pressed;
}

bool StyledToggle(const char* label, bool* value) {
  // Greys the frame colours used while the switch is off, for this call only. The on state takes
  // Button colours and so is unaffected, and the two pops match the two pushes.
  ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0.45f, 0.45f, 0.45f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, ImVec4(0.65f, 0.65f, 0.65f, 1.0f));
  const bool changed = ToggleSwitch(label, value, ToggleAnimate, ImVec2(0.0f, 0.0f));
  ImGui::PopStyleColor(2);
  return changed;
}

}  // namespace vantrel::gui
