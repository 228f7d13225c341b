// SPDX-License-Identifier: LGPL-2.1-or-later
// GetImagingSettings and GetOptions answers built from the library's records.
#include "onvif_documents.h"

#include <glib.h>

#include "holders.h"
#include <algorithm>
#include <memory>

namespace ws::tool {

namespace {

// An ONVIF enumeration: its words in the order of their numbers.
struct Enumeration {
    // Used in the notes, to say which enumeration a number does not belong to.
    const char *type;
    // A word's index is its ONVIF number, so reordering a list changes the meaning of the values
    // looked up in it.
    std::vector<const char *> words;
};

const Enumeration EXPOSURE_MODE{"ExposureMode", {"AUTO", "MANUAL"}};
const Enumeration EXPOSURE_PRIORITY{"ExposurePriority", {"LowNoise", "FrameRate"}};
// ON is 0 here, whereas the OFF/ON lists below start with OFF as 0. The lists cannot be swapped or
// merged.
const Enumeration IR_CUT_FILTER_MODE{"IrCutFilterMode", {"ON", "OFF", "AUTO"}};
const Enumeration WHITE_BALANCE_MODE{"WhiteBalanceMode", {"AUTO", "MANUAL"}};
const Enumeration AUTO_FOCUS_MODE{"AutoFocusMode", {"AUTO", "MANUAL"}};
const Enumeration BACKLIGHT_COMPENSATION_MODE{"BacklightCompensationMode", {"OFF", "ON"}};
const Enumeration WIDE_DYNAMIC_MODE{"WideDynamicMode", {"OFF", "ON"}};
const Enumeration IMAGE_STABILIZATION_MODE{"ImageStabilizationMode",
                                           {"OFF", "ON", "AUTO", "Extended"}};

// Turns a number from the library into its word. An unknown number gives null and a note for the
// user: 2 for the white balance mode yields "WhiteBalance left out: 2 is no WhiteBalanceMode".
// Callers must test for null before passing the result to word().
const char *word_of(const Enumeration &e, gint32 value, const char *where,
                    std::vector<std::string> &notes)
{
    if (value >= 0 && static_cast<size_t>(value) < e.words.size())
        return e.words[static_cast<size_t>(value)];
    notes.push_back(std::string(where) + " left out: " + std::to_string(value) + " is no " +
                    e.type);
    return nullptr;
}

// A null pointer means the value is absent and adds nothing, while a pointer to 0 is a real value
// and is written.
void add_float(Node &parent, const char *name, const float *value)
{
    if (value)
        parent.add(number(NS_TT, name, *value));
}

// ---- GetImagingSettings ------------------------------------------------------

// A Mode-led record (BacklightCompensation20, WideDynamicRange20, ...): nothing when
// the mode has no word, since Mode is required.
bool start_mode_record(Node &out, const char *name, const Enumeration &e, gint32 mode,
                       std::vector<std::string> &notes)
{
    // On failure the caller's node stays untouched and word_of() has already left the note, so
    // callers just skip adding the node.
    const char *w = word_of(e, mode, name, notes);
    if (!w)
        return false;
    out = record(NS_TT, name);
    out.add(word(NS_TT, "Mode", w));
    return true;
}

// Builds the Exposure element in a local node and attaches it at the end, so an unknown mode
// leaves no partial element behind. The members are added in schema order, which the writers keep.
void add_exposure(Node &settings, const Exposure20 &x, std::vector<std::string> &notes)
{
    Node exposure;
    if (!start_mode_record(exposure, "Exposure", EXPOSURE_MODE, x.Mode, notes))
        return;
    // Priority is optional: an unknown number costs just this member and a note, where an unknown
    // Mode drops the whole Exposure.
    if (x.Priority) {
        if (const char *w = word_of(EXPOSURE_PRIORITY, *x.Priority, "Exposure Priority", notes))
            exposure.add(word(NS_TT, "Priority", w));
    }
    if (const Rectangle *r = x.Window) {
        // tt:Rectangle requires all four edges.
        if (r->bottom && r->top && r->right && r->left) {
            Node window = record(NS_TT, "Window");
            // The edges are attributes, which carry no prefix, hence the empty namespace.
            window.add_attribute(number("", "bottom", *r->bottom));
            window.add_attribute(number("", "top", *r->top));
            window.add_attribute(number("", "right", *r->right));
            window.add_attribute(number("", "left", *r->left));
            exposure.add(std::move(window));
        } else {
            notes.push_back("Exposure Window left out: the camera reports only some of its edges");
        }
    }
    add_float(exposure, "MinExposureTime", x.MinExposureTime);
    add_float(exposure, "MaxExposureTime", x.MaxExposureTime);
    add_float(exposure, "MinGain", x.MinGain);
    add_float(exposure, "MaxGain", x.MaxGain);
    add_float(exposure, "MinIris", x.MinIris);
    add_float(exposure, "MaxIris", x.MaxIris);
    add_float(exposure, "ExposureTime", x.ExposureTime);
    add_float(exposure, "Gain", x.Gain);
    add_float(exposure, "Iris", x.Iris);
    settings.add(std::move(exposure));
}

// Mirrors the nesting of the library's records: ImageStabilization sits in the first Extension,
// while tone compensation, defogging and noise reduction sit in the third. A level is written
// whenever its record exists, even if nothing could be put in it, unlike in the options answer,
// which drops empty levels.
void add_extension(Node &settings, const ImagingSettingsExtension20 &x1,
                   std::vector<std::string> &notes)
{
    Node ext1 = record(NS_TT, "Extension");
    if (const ImageStabilization *is = x1.ImageStabilization) {
        Node n;
        if (start_mode_record(n, "ImageStabilization", IMAGE_STABILIZATION_MODE, is->Mode, notes)) {
            add_float(n, "Level", is->Level);
            ext1.add(std::move(n));
        }
    }
    // The library never fills IrCutFilterAutoAdjustment.
    if (const ImagingSettingsExtension202 *x2 = x1.Extension) {
        Node ext2 = record(NS_TT, "Extension");
        if (const ImagingSettingsExtension203 *x3 = x2->Extension) {
            Node ext3 = record(NS_TT, "Extension");
            if (const ToneCompensation *tc = x3->ToneCompensation) {
                // The mode is already a word here, not a number, so it is written as it stands
                // without an Enumeration lookup. The null test must come first because word()
                // builds a string_view from the pointer.
                if (tc->Mode) {
                    Node n = record(NS_TT, "ToneCompensation");
                    n.add(word(NS_TT, "Mode", tc->Mode));
                    add_float(n, "Level", tc->Level);
                    ext3.add(std::move(n));
                } else {
                    notes.push_back("ToneCompensation left out: no mode");
                }
            }
            if (const Defogging *d = x3->Defogging) {
                if (d->Mode) {
                    Node n = record(NS_TT, "Defogging");
                    n.add(word(NS_TT, "Mode", d->Mode));
                    add_float(n, "Level", d->Level);
                    ext3.add(std::move(n));
                } else {
                    notes.push_back(
                        "Defogging left out: the camera's defogging mode is none of on, off, auto");
                }
            }
            // There is no mode to require and Level is a plain value, so the element is complete
            // whenever the record is present.
            if (const NoiseReduction *nr = x3->NoiseReduction) {
                Node n = record(NS_TT, "NoiseReduction");
                n.add(number(NS_TT, "Level", nr->Level));
                ext3.add(std::move(n));
            }
            ext2.add(std::move(ext3));
        }
        ext1.add(std::move(ext2));
    }
    settings.add(std::move(ext1));
}

} // namespace

// The words that a setting accepts, in the order of their numbers. The result is a copy of the
// vector, but the strings are literals and stay valid for the whole run.
std::vector<const char *> onvif_words(TimgProperty id)
{
    switch (id) {
    case TIMG_BACKLIGHT_COMPENSATION:
        return BACKLIGHT_COMPENSATION_MODE.words;
    case TIMG_EXPOSURE_MODE:
        return EXPOSURE_MODE.words;
    case TIMG_EXPOSURE_PRIORITY:
        return EXPOSURE_PRIORITY.words;
    case TIMG_IR_CUT_FILTER:
        return IR_CUT_FILTER_MODE.words;
    case TIMG_WHITE_BALANCE_MODE:
        return WHITE_BALANCE_MODE.words;
    case TIMG_WIDE_DYNAMIC_RANGE_MODE:
        return WIDE_DYNAMIC_MODE.words;
    case TIMG_IMAGE_STABILIZATION_MODE:
        return IMAGE_STABILIZATION_MODE.words;
    case TIMG_AUTO_FOCUS_MODE:
        return AUTO_FOCUS_MODE.words;
    // Defogging has no Enumeration in this file, since the settings and options answers get its
    // modes as strings. Its words are therefore listed here.
    case TIMG_DEFOGGING_MODE:
        return {"OFF", "ON", "AUTO"};
    // An empty list means that the setting has no fixed ONVIF words. The completion in main.cpp
    // then prints nothing.
    default:
        return {};
    }
}

// Walks the record in the order of the schema's sequence, which is also the order of the output,
// so a new member has to be inserted at its schema position. Null members are skipped silently;
// values that are present but cannot be expressed are skipped with a line appended to the notes.
Node imaging_settings_response(const ImagingSettings20 &s, std::vector<std::string> &notes)
{
    Node settings = record(NS_TIMG, "ImagingSettings");
    if (const BacklightCompensation20 *b = s.BacklightCompensation) {
        Node n;
        if (start_mode_record(n, "BacklightCompensation", BACKLIGHT_COMPENSATION_MODE, b->Mode,
                              notes)) {
            add_float(n, "Level", b->Level);
            settings.add(std::move(n));
        }
    }
    add_float(settings, "Brightness", s.Brightness);
    add_float(settings, "ColorSaturation", s.ColorSaturation);
    add_float(settings, "Contrast", s.Contrast);
    if (s.Exposure)
        add_exposure(settings, *s.Exposure, notes);
    if (const FocusConfiguration20 *f = s.Focus) {
        // The required member is called AutoFocusMode rather than Mode, so start_mode_record()
        // does not fit and its steps are repeated here: find the word first, then create the
        // record.
        if (const char *w = word_of(AUTO_FOCUS_MODE, f->AutoFocusMode, "Focus", notes)) {
            Node n = record(NS_TT, "Focus");
            n.add(word(NS_TT, "AutoFocusMode", w));
            add_float(n, "DefaultSpeed", f->DefaultSpeed);
            add_float(n, "NearLimit", f->NearLimit);
            add_float(n, "FarLimit", f->FarLimit);
            settings.add(std::move(n));
        }
    }
    // The pointer tells whether the camera has the setting at all. This matters because 0 is a
    // valid value, ON.
    if (s.IrCutFilter) {
        if (const char *w = word_of(IR_CUT_FILTER_MODE, *s.IrCutFilter, "IrCutFilter", notes))
            settings.add(word(NS_TT, "IrCutFilter", w));
    }
    // Sharpness comes after IrCutFilter, apart from the other plain picture values, because the
    // schema's sequence puts it there.
    add_float(settings, "Sharpness", s.Sharpness);
    if (const WideDynamicRange20 *w = s.WideDynamicRange) {
        Node n;
        if (start_mode_record(n, "WideDynamicRange", WIDE_DYNAMIC_MODE, w->Mode, notes)) {
            add_float(n, "Level", w->Level);
            settings.add(std::move(n));
        }
    }
    if (const WhiteBalance20 *w = s.WhiteBalance) {
        Node n;
        if (start_mode_record(n, "WhiteBalance", WHITE_BALANCE_MODE, w->Mode, notes)) {
            add_float(n, "CrGain", w->CrGain);
            add_float(n, "CbGain", w->CbGain);
            settings.add(std::move(n));
        }
    }
    if (s.Extension)
        add_extension(settings, *s.Extension, notes);

    Node response = record(NS_TIMG, "GetImagingSettingsResponse");
    response.add(std::move(settings));
    return response;
}

// ---- GetOptions --------------------------------------------------------------

namespace {

using Variant = ws::VariantPtr;

// Builds the parts of the GetOptions answer from the property ranges. Each method fetches the
// ranges it needs through range(), checks that they have the shape the library's option builder
// reads, and adds an element only if something usable came out. The props and notes are borrowed
// and must outlive the builder.
class OptionsBuilder {
public:
    OptionsBuilder(TimgProps *props, std::vector<std::string> &notes) : props_(props), notes_(notes)
    {
    }

    // The range dictionary of @id, or null when the camera reported none.
    Variant range(TimgProperty id) const
    {
        GVariant *dict = nullptr;
        if (!ws_imaging_get_range(props_, id, &dict))
            return nullptr;
        // Handed to the holder before the type check, so that the early return below is covered by
        // it as well. The raw pointer is still good for the note, as the holder lives until the
        // function returns.
        Variant held(dict);
        // The option builders read ranges as dictionaries; anything else is no range.
        if (!g_variant_is_of_type(dict, G_VARIANT_TYPE_VARDICT)) {
            notes_.push_back(std::string("the range of ") +
                             ws_imaging_get_property_name(props_, id) + " is no dictionary but " +
                             g_variant_get_type_string(dict) + "; it is left out");
            return nullptr;
        }
        return held;
    }

    // A missing key and a value of another type both count as absent, because the lookup is asked
    // for a 32-bit integer. A null dictionary is accepted too, which lets callers pass the result
    // of range() unchecked.
    static bool has_int(GVariant *dict, const char *key)
    {
        GVariant *v = dict ? g_variant_lookup_value(dict, key, G_VARIANT_TYPE_INT32) : nullptr;
        // The lookup returns a reference of its own that has to be released. After that the
        // pointer is compared with null but no longer followed.
        if (v)
            g_variant_unref(v);
        return v != nullptr;
    }

    // Both ends are needed: a range with "min" alone does not count as a span.
    static bool has_span(GVariant *dict) { return has_int(dict, "min") && has_int(dict, "max"); }

    static bool has_valid_values(GVariant *dict)
    {
        // No type is asked for, so this tests that the key exists and says nothing about what the
        // list holds.
        GVariant *v = dict ? g_variant_lookup_value(dict, "valid_values", nullptr) : nullptr;
        if (v)
            g_variant_unref(v);
        return v != nullptr;
    }

    // A tt:FloatRange from the property's "min" and "max".
    void add_float_range(Node &parent, const char *name, TimgProperty id) const
    {
        // May be null; has_span() then answers false and the element is left out without a further
        // note.
        Variant dict = range(id);
        if (!has_span(dict.get()))
            return;
        if (const FloatRange *r = ws_imaging_get_float_range(props_, dict.get())) {
            Node n = record(NS_TT, name);
            n.add(number(NS_TT, "Min", r->Min));
            n.add(number(NS_TT, "Max", r->Max));
            parent.add(std::move(n));
        }
    }

    // One element per accepted value, in the camera's order, each word once.
    size_t add_modes(Node &parent, const char *name, TimgProperty id, const Enumeration &e,
                     GVariant *dict) const
    {
        // The option builder reads a span for the exposure priority, a list for the rest.
        if (id == TIMG_EXPOSURE_PRIORITY ? !has_span(dict) : !has_valid_values(dict))
            return 0;
        // The library translates the camera's range into ONVIF numbers, which word_of() then turns
        // into words.
        TimgEnumRange list = {};
        ws_imaging_get_enum_range(props_, id, dict, &list);
        std::vector<const char *> seen;
        for (guint32 i = 0; i < list.count; i++) {
            const char *w = word_of(e, list.onvif_values[i], name, notes_);
            // Compares pointers, not text. That works because the words all come from the one
            // Enumeration, where equal numbers give the same pointer. ONVIF numbers 0, 1, 1 in an
            // Exposure Mode list thus yield AUTO and MANUAL once each.
            if (!w || std::find(seen.begin(), seen.end(), w) != seen.end())
                continue;
            seen.push_back(w);
            // Marked as repeated so that JSON shows an array even if a single mode is accepted.
            parent.add(repeated(word(NS_TT, name, w)));
        }
        // The count of words written. Callers for which the mode is required drop their record
        // when it is 0.
        return seen.size();
    }

    // The usual form, which looks up the property's own range. The overload above takes a
    // dictionary so that add_focus() can supply a fixed one.
    size_t add_modes(Node &parent, const char *name, TimgProperty id, const Enumeration &e) const
    {
        Variant dict = range(id);
        return add_modes(parent, name, id, e, dict.get());
    }

    // A mode-led options record, added to @parent and returned for more members; left
    // out (null) when no mode is accepted, since Mode is required.
    Node *add_mode_options(Node &parent, const char *name, TimgProperty mode_id,
                           const Enumeration &e) const
    {
        Node n = record(NS_TT, name);
        if (!add_modes(n, "Mode", mode_id, e))
            return nullptr;
        // The pointer leads into the parent's children and is valid until something else is added
        // to that parent. Add further members through it straight away.
        return &parent.add(std::move(n));
    }

    // Mode words from the string option builder, then whether a level can be set.
    void add_string_mode_options(Node &parent, const char *name, TimgProperty mode_id,
                                 bool level) const
    {
        Variant dict = range(mode_id);
        if (!dict)
            return;
        // Defogging needs a list of values for its modes, so a range without one means no options.
        // Tone compensation is passed on with whatever dictionary the camera gave.
        if (mode_id == TIMG_DEFOGGING_MODE && !has_valid_values(dict.get()))
            return;
        TimgEnumStringRange list = {};
        ws_imaging_get_string_enum_range(props_, mode_id, dict.get(), &list);
        Node n = record(NS_TT, name);
        std::vector<std::string> seen;
        for (guint32 i = 0; i < list.count; i++) {
            // These words come from the library and not from a table in this file, so they are
            // copied and compared by their text rather than by pointer.
            std::string w = list.onvif_values[i];
            if (std::find(seen.begin(), seen.end(), w) != seen.end())
                continue;
            seen.push_back(w);
            n.add(repeated(word(NS_TT, "Mode", w)));
        }
        // Without a mode the whole record is dropped, whatever the level flag says.
        if (seen.empty())
            return;
        // Added after the modes, since the schema places Level behind them and the Mode entries
        // must stay adjacent to form one JSON array.
        n.add(boolean(NS_TT, "Level", level));
        parent.add(std::move(n));
    }

    // A level counts as settable when the camera reports both integer ends of its range.
    bool level_settable(TimgProperty id) const
    {
        Variant dict = range(id);
        return has_span(dict.get());
    }

    void add_exposure(Node &options) const
    {
        Node n = record(NS_TT, "Exposure");
        // Mode decides whether there is an Exposure element at all. If no mode is accepted, the
        // ranges below are not even looked up.
        if (!add_modes(n, "Mode", TIMG_EXPOSURE_MODE, EXPOSURE_MODE))
            return;
        // The count is ignored here because Priority is optional.
        add_modes(n, "Priority", TIMG_EXPOSURE_PRIORITY, EXPOSURE_PRIORITY);
        add_float_range(n, "MinExposureTime", TIMG_MIN_EXPOSURE_TIME);
        add_float_range(n, "MaxExposureTime", TIMG_MAX_EXPOSURE_TIME);
        add_float_range(n, "MinGain", TIMG_MIN_GAIN);
        add_float_range(n, "MaxGain", TIMG_MAX_GAIN);
        add_float_range(n, "MinIris", TIMG_MIN_IRIS);
        add_float_range(n, "MaxIris", TIMG_MAX_IRIS);
        add_float_range(n, "ExposureTime", TIMG_EXPOSURE_TIME);
        add_float_range(n, "Gain", TIMG_GAIN);
        add_float_range(n, "Iris", TIMG_IRIS);
        options.add(std::move(n));
    }

    // Unlike Exposure, this element has no member that it must have. It is kept as soon as an
    // autofocus mode or one of the three ranges was added.
    void add_focus(Node &options, bool autofocus) const
    {
        Node n = record(NS_TT, "Focus");
        if (autofocus) {
            // The autofocus modes come from the focus library, not from the camera's
            // ranges: the daemon offers both when the source focuses automatically.
            GVariant *dict = g_variant_ref_sink(g_variant_new_parsed("{'valid_values': <[1, 0]>}"));
            add_modes(n, "AutoFocusModes", TIMG_AUTO_FOCUS_MODE, AUTO_FOCUS_MODE, dict);
            // g_variant_new_parsed() returns a floating reference and ref_sink turned it into an
            // owned one. The dictionary is in no holder, so it has to be released by hand once
            // add_modes() is done with it.
            g_variant_unref(dict);
        }
        add_float_range(n, "DefaultSpeed", TIMG_FOCUS_DEFAULT_SPEED);
        add_float_range(n, "NearLimit", TIMG_FOCUS_NEAR_LIMIT);
        add_float_range(n, "FarLimit", TIMG_FOCUS_FAR_LIMIT);
        if (!n.empty())
            options.add(std::move(n));
    }

    // Builds the levels separately and joins them from the inside out, so that a level without
    // content is never written.
    void add_extension(Node &options) const
    {
        Node ext1 = record(NS_TT, "Extension");
        // The level goes in through the returned pointer before anything else is added to ext1,
        // while the pointer is still valid.
        if (Node *n = add_mode_options(ext1, "ImageStabilization", TIMG_IMAGE_STABILIZATION_MODE,
                                       IMAGE_STABILIZATION_MODE))
            add_float_range(*n, "Level", TIMG_IMAGE_STABILIZATION_LEVEL);
        Node ext3 = record(NS_TT, "Extension");
        // Tone compensation is asked for both its modes and its level under a single property.
        // Defogging below has a separate property for the level.
        add_string_mode_options(ext3, "ToneCompensationOptions", TIMG_TONE_COMPENSATION,
                                level_settable(TIMG_TONE_COMPENSATION));
        add_string_mode_options(ext3, "DefoggingOptions", TIMG_DEFOGGING_MODE,
                                level_settable(TIMG_DEFOGGING_LEVEL));
        Variant nr_mode = range(TIMG_NOISE_REDUCTION_MODE);
        Variant nr_level = range(TIMG_NOISE_REDUCTION_LEVEL);
        // Either range is enough to show that the camera has noise reduction. If it reports the
        // mode but no span for the level, the element is still written, with Level false.
        if (nr_mode || nr_level) {
            Node n = record(NS_TT, "NoiseReductionOptions");
            n.add(boolean(NS_TT, "Level", has_span(nr_level.get())));
            ext3.add(std::move(n));
        }
        // The second Extension has no members of its own here, so it is created just to carry the
        // third one.
        if (!ext3.empty()) {
            Node ext2 = record(NS_TT, "Extension");
            ext2.add(std::move(ext3));
            ext1.add(std::move(ext2));
        }
        if (!ext1.empty())
            options.add(std::move(ext1));
    }

private:
    TimgProps *props_;
    // Being a reference, it can be appended to from the const methods. The caller sees the notes
    // in the order in which the parts were built.
    std::vector<std::string> &notes_;
};

} // namespace

// The calls follow the schema's sequence, and their order is the order of the output. The
// autofocus flag comes from the caller because the camera's ranges do not tell it. Ranges of the
// wrong type and unknown mode numbers end up in the notes instead of failing the answer.
Node imaging_options_response(TimgProps *props, bool autofocus, std::vector<std::string> &notes)
{
    OptionsBuilder b(props, notes);
    Node options = record(NS_TIMG, "ImagingOptions");
    // The returned node is not needed here, as no level is offered for this record. The same holds
    // for WideDynamicRange and WhiteBalance below.
    b.add_mode_options(options, "BacklightCompensation", TIMG_BACKLIGHT_COMPENSATION,
                       BACKLIGHT_COMPENSATION_MODE);
    b.add_float_range(options, "Brightness", TIMG_BRIGHTNESS);
    b.add_float_range(options, "ColorSaturation", TIMG_COLOR_SATURATION);
    b.add_float_range(options, "Contrast", TIMG_CONTRAST);
    b.add_exposure(options);
    b.add_focus(options, autofocus);
    // These modes are direct children of ImagingOptions with no record around them, so when no
    // mode is accepted there is simply no element and the count can be ignored.
    b.add_modes(options, "IrCutFilterModes", TIMG_IR_CUT_FILTER, IR_CUT_FILTER_MODE);
    b.add_float_range(options, "Sharpness", TIMG_SHARPNESS);
    b.add_mode_options(options, "WideDynamicRange", TIMG_WIDE_DYNAMIC_RANGE_MODE,
                       WIDE_DYNAMIC_MODE);
    b.add_mode_options(options, "WhiteBalance", TIMG_WHITE_BALANCE_MODE, WHITE_BALANCE_MODE);
    b.add_extension(options);

    Node response = record(NS_TIMG, "GetOptionsResponse");
    response.add(std::move(options));
    return response;
}

} // namespace ws::tool
