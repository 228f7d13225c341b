// SPDX-License-Identifier: LGPL-2.1-or-later
// Hand-built snapshots and the record views used by the settings tests.
#include "snapshot_fixture.h"

#include <iterator>

#include "mapping_rows.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace settings_test {

// Builds property snapshots from GVariant text and turns filled records back into something a test
// can compare. A Snapshot owns the rows, the mapping table, the dictionaries and a SOAP context of
// its own; the function under test allocates the record on that context. describe() then renders
// the record as text, and audit_allocations() walks the same tree to match its blocks against the
// context's statistics. Both have to run while the Snapshot is alive, and the audit expects a
// context that has served a single record. Text that does not parse aborts the program, as it is a
// mistake in the test itself.
VariantPtr parse_value(const char *text)
{
    GError *error = nullptr;
    GVariant *value = g_variant_parse(nullptr, text, nullptr, nullptr, &error);
    if (!value) {
        std::fprintf(stderr, "bad value text \"%s\": %s\n", text, error->message);
        std::abort();
    }
    return VariantPtr(value);
}

namespace {

// Returns a reference that the caller must release, or null for null text, which is how a test
// asks for a dictionary that was not fetched.
GVariant *parse_dict(const char *text)
{
    if (!text)
        return nullptr;
    GError *error = nullptr;
    // Naming the type lets "{}" parse, since an empty dictionary gives the parser nothing to infer
    // a type from. It also rejects values that are not boxed as variants.
    GVariant *dict = g_variant_parse(G_VARIANT_TYPE_VARDICT, text, nullptr, nullptr, &error);
    if (!dict) {
        std::fprintf(stderr, "bad dictionary text \"%s\": %s\n", text, error->message);
        std::abort();
    }
    return dict;
}

} // namespace

const Rows &imagecontrol_rows()
{
    // Built on the first call and shared afterwards; callers that want to change rows work on a
    // copy.
    static const Rows rows(std::begin(ws::test::IMAGECONTROL_MAPPING),
                           std::end(ws::test::IMAGECONTROL_MAPPING));
    return rows;
}

const Rows &videocontrol_rows()
{
    static const Rows rows(std::begin(ws::test::VIDEOCONTROL_MAPPING),
                           std::end(ws::test::VIDEOCONTROL_MAPPING));
    return rows;
}

// Takes the rows by value, so a caller either passes a copy or moves its own in and assigns the
// result back. The match is by id and not by name: giving the shutter id a stream row replaces its
// legacy row, while two ids may well share one name.
Rows with_row(Rows rows, const TimgMappingEntry &row)
{
    // Iterates by reference so that the assignment changes the vector. The replaced row keeps its
    // position, and the search ends at the first match.
    for (TimgMappingEntry &r : rows) {
        if (r.timg_id == row.timg_id) {
            r = row;
            return rows;
        }
    }
    rows.push_back(row);
    return rows;
}

// The table stores pointers into rows_, so the vector must not grow or be reassigned once the
// constructor has run. No destroy functions are given, because the table does not own the rows.
Snapshot::Snapshot(Rows rows, const char *legacy, const char *stream)
    : rows_(std::move(rows)), mapping_(g_hash_table_new(g_direct_hash, g_direct_equal))
{
    // The id passes through a 32-bit unsigned type before it is widened, so a negative id would
    // not be sign-extended into a different key. If two rows had the same id, the later one would
    // win.
    for (TimgMappingEntry &row : rows_)
        g_hash_table_insert(mapping_,
                            GSIZE_TO_POINTER(static_cast<gsize>(static_cast<guint32>(row.timg_id))),
                            &row);
    props.s = soap_ctx_new();
    props.video_source = 1;
    // A borrowed pointer: tests may set it to null, and the destructor still finds the table
    // through mapping_.
    props.timg_mapping = mapping_;
    props.legacy_props = parse_dict(legacy);
    props.stream_props = parse_dict(stream);
}

// Releases what props holds at this moment, not what the constructor put there. A test that swaps
// a dictionary must leave a reference it can give away, and one that clears props.s must put it
// back.
Snapshot::~Snapshot()
{
    for (GVariant *dict :
         {props.legacy_props, props.legacy_ranges, props.stream_props, props.stream_ranges}) {
        if (dict)
            g_variant_unref(dict);
    }
    // The table goes while rows_ still exists, since members are destroyed only after this body
    // has run.
    g_hash_table_unref(mapping_);
    soap_ctx_free(props.s);
}

namespace {

// Expects a non-null pointer. The %g format keeps six significant digits, so a float nearest to
// 0.1 prints as "0.1" and 50 prints without decimals, which keeps the expected texts short.
std::string num(const float *f)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(*f));
    return text;
}

// Makes a mode that was left null visible in the text, where streaming or appending a null pointer
// would be undefined.
std::string word(const char *s)
{
    return s ? s : "null";
}

// Appends " NAME=VALUE" for a float member that is set.
void add_float(std::string &out, const char *name, const float *f)
{
    if (f)
        out += std::string(" ") + name + "=" + num(f);
}

// Turns "{ a b}" into "{a b}" so that the first member needs no special case.
std::string record(const char *name, std::string members, bool junk)
{
    // Callers put a space before each member, so " Mode=0 Gain=5" comes out as "Exposure{Mode=0
    // Gain=5}".
    if (!members.empty() && members[0] == ' ')
        members.erase(0, 1);
    // Marks a record in which a member is set that the tests expect to stay empty. No expected
    // text contains the word, so the comparison fails and shows where it happened.
    if (junk)
        members += members.empty() ? "junk" : " junk";
    return std::string(name) + "{" + members + "}";
}

std::string describe_exposure(const Exposure20 &e)
{
    // Mode is held by value and has no unset state, so it is printed unconditionally, unlike the
    // pointer members that follow.
    std::string m = " Mode=" + std::to_string(e.Mode);
    if (e.Priority)
        m += " Priority=" + std::to_string(*e.Priority);
    if (e.Window) {
        // The window is collected in a string of its own, because record() strips the leading
        // space of the members it is given.
        std::string w;
        add_float(w, "left", e.Window->left);
        add_float(w, "right", e.Window->right);
        add_float(w, "top", e.Window->top);
        add_float(w, "bottom", e.Window->bottom);
        m += " " + record("Window", w, false);
    }
    // This order is part of the expected texts: ExposureTime comes after the limits, wherever the
    // dictionary lists the shutter.
    add_float(m, "MinExposureTime", e.MinExposureTime);
    add_float(m, "MaxExposureTime", e.MaxExposureTime);
    add_float(m, "MinGain", e.MinGain);
    add_float(m, "MaxGain", e.MaxGain);
    add_float(m, "MinIris", e.MinIris);
    add_float(m, "MaxIris", e.MaxIris);
    add_float(m, "ExposureTime", e.ExposureTime);
    add_float(m, "Gain", e.Gain);
    add_float(m, "Iris", e.Iris);
    return record("Exposure", m, false);
}

std::string describe_focus(const FocusConfiguration20 &f)
{
    std::string m = " AutoFocusMode=" + std::to_string(f.AutoFocusMode);
    add_float(m, "DefaultSpeed", f.DefaultSpeed);
    add_float(m, "NearLimit", f.NearLimit);
    add_float(m, "FarLimit", f.FarLimit);
    return record("Focus", m, f.Extension || f.AFMode || f.__anyAttribute);
}

std::string describe_ext203(const ImagingSettingsExtension203 &x)
{
    std::string m;
    if (const ToneCompensation *t = x.ToneCompensation) {
        std::string tm = " Mode=" + word(t->Mode);
        add_float(tm, "Level", t->Level);
        m += " " + record("ToneCompensation", tm, t->Extension || t->__anyAttribute);
    }
    if (const Defogging *d = x.Defogging) {
        std::string dm = " Mode=" + word(d->Mode);
        add_float(dm, "Level", d->Level);
        m += " " + record("Defogging", dm, d->Extension || d->__anyAttribute);
    }
    if (const NoiseReduction *n = x.NoiseReduction) {
        // Level is a plain float here, so a level of 0 is printed and cannot be told from one that
        // was never written.
        m += " " + record("NoiseReduction", " Level=" + num(&n->Level),
                          n->__size || n->__any || n->__anyAttribute);
    }
    return record("Extension", m, x.Extension != nullptr);
}

std::string describe_extension(const ImagingSettingsExtension20 &x)
{
    std::string m;
    if (const ImageStabilization *is = x.ImageStabilization) {
        std::string im = " Mode=" + std::to_string(is->Mode);
        add_float(im, "Level", is->Level);
        m += " " + record("ImageStabilization", im, is->Extension || is->__anyAttribute);
    }
    if (const ImagingSettingsExtension202 *x2 = x.Extension) {
        std::string m2;
        // The nested text comes back without a leading space, so one is added. A level that holds
        // nothing still prints as "Extension{}", which reveals a link created without need.
        if (x2->Extension)
            m2 = " " + describe_ext203(*x2->Extension);
        m += " " + record("Extension", m2,
                          x2->__sizeIrCutFilterAutoAdjustment || x2->IrCutFilterAutoAdjustment);
    }
    return record("Extension", m, x.__size || x.__any);
}

} // namespace

// Returns an empty string for a record with no member set. The order of the steps below fixes the
// order of names in the expected texts.
std::string describe(const ImagingSettings20 &st)
{
    std::string m;
    // Level is printed even when null, because the audit expects this block from the allocator
    // that does not zero: null appears only if the function wrote it.
    if (const BacklightCompensation20 *b = st.BacklightCompensation) {
        m += " BacklightCompensation{Mode=" + std::to_string(b->Mode) +
             (b->Level ? " Level=set}" : " Level=null}");
    }
    add_float(m, "Brightness", st.Brightness);
    add_float(m, "ColorSaturation", st.ColorSaturation);
    add_float(m, "Contrast", st.Contrast);
    if (st.Exposure)
        m += " " + describe_exposure(*st.Exposure);
    if (st.Focus)
        m += " " + describe_focus(*st.Focus);
    if (st.IrCutFilter)
        m += " IrCutFilter=" + std::to_string(*st.IrCutFilter);
    add_float(m, "Sharpness", st.Sharpness);
    if (const WideDynamicRange20 *w = st.WideDynamicRange)
        m += " " +
             record("WideDynamicRange", " Mode=" + std::to_string(w->Mode), w->Level != nullptr);
    if (const WhiteBalance20 *w = st.WhiteBalance) {
        m += " " + record("WhiteBalance", " Mode=" + std::to_string(w->Mode),
                          w->CrGain || w->CbGain || w->Extension || w->__anyAttribute);
    }
    if (st.Extension)
        m += " " + describe_extension(*st.Extension);
    // Drops the separator in front of the first member; the check is needed because erase() would
    // have nothing to remove from an empty text but the result must stay empty.
    if (!m.empty())
        m.erase(0, 1);
    return m;
}

namespace {

// Checks single blocks and counts them, then compares the count with the allocations made.
// Problems are gathered as text instead of stopping at the first, so one failure lists them
// together.
class Audit {
public:
    explicit Audit(const struct soap *s) : s_(s) {}

    // A record or value from soap_ctx_malloc0 (@zeroed) or soap_ctx_malloc.
    void block(const void *p, size_t size, bool zeroed, const char *what)
    {
        if (!p)
            return;
        // Counted before the ownership check, so a foreign block also upsets the final comparison.
        reachable_++;
        if (!soap_ctx_owns(s_, p)) {
            problems_ += std::string(what) + " is not on the SOAP context; ";
            // The size and zeroing questions make sense only for a block that the context owns.
            return;
        }
        if (soap_ctx_size_of(s_, p) != size)
            problems_ += std::string(what) + " has size " +
                         std::to_string(soap_ctx_size_of(s_, p)) + ", not " + std::to_string(size) +
                         "; ";
        // The cast reduces the flag to true or false, so that any nonzero answer equals true.
        if (static_cast<bool>(soap_ctx_was_zeroed(s_, p)) != zeroed)
            problems_ += std::string(what) + (zeroed ? " was not zeroed; " : " was zeroed; ");
    }

    void value(const float *f, const char *what) { block(f, sizeof(float), false, what); }

    void text(const char *t, const char *what)
    {
        // Tested here because strlen() would read through a null pointer before block() could skip
        // it. The size includes the terminator, so a longer buffer is reported as well.
        if (t)
            block(t, std::strlen(t) + 1, false, what);
    }

    std::string finish() const
    {
        SoapCtxStats stats = soap_ctx_stats(s_);
        unsigned made = stats.malloc_calls + stats.malloc0_calls + stats.strdup_calls;
        std::string out = problems_;
        // With 5 allocations and 4 reachable blocks, one was made and then dropped. A block
        // reachable through two members is counted twice and shows up here too.
        if (made != reachable_)
            out += std::to_string(made) + " allocations on the context, " +
                   std::to_string(reachable_) + " reachable from the record; ";
        return out;
    }

private:
    const struct soap *s_;
    unsigned reachable_ = 0;
    std::string problems_;
};

} // namespace

std::string audit_allocations(const struct soap *s, const ImagingSettings20 &st)
{
    // The walk enters a nested record only if its parent is set. Members that describe() marks as
    // junk are not visited, so a block hung there surfaces as a difference in the final count.
    Audit a(s);
    a.block(st.BacklightCompensation, sizeof(BacklightCompensation20), false,
            "BacklightCompensation");
    a.value(st.Brightness, "Brightness");
    a.value(st.ColorSaturation, "ColorSaturation");
    a.value(st.Contrast, "Contrast");
    if (const Exposure20 *e = st.Exposure) {
        a.block(e, sizeof(Exposure20), true, "Exposure");
        // The integer values are expected zeroed, in contrast to the float values.
        a.block(e->Priority, sizeof(int32_t), true, "Exposure.Priority");
        if (const Rectangle *w = e->Window) {
            a.block(w, sizeof(Rectangle), true, "Exposure.Window");
            a.value(w->bottom, "Window.bottom");
            a.value(w->top, "Window.top");
            a.value(w->right, "Window.right");
            a.value(w->left, "Window.left");
        }
        // These floats share one label, so a message does not tell which of them is at fault.
        for (const float *f : {e->MinExposureTime, e->MaxExposureTime, e->MinGain, e->MaxGain,
                               e->MinIris, e->MaxIris, e->ExposureTime, e->Gain, e->Iris})
            a.value(f, "an Exposure float");
    }
    if (const FocusConfiguration20 *f = st.Focus) {
        a.block(f, sizeof(FocusConfiguration20), true, "Focus");
        for (const float *v : {f->DefaultSpeed, f->NearLimit, f->FarLimit})
            a.value(v, "a Focus float");
    }
    a.block(st.IrCutFilter, sizeof(int32_t), true, "IrCutFilter");
    a.value(st.Sharpness, "Sharpness");
    a.block(st.WideDynamicRange, sizeof(WideDynamicRange20), true, "WideDynamicRange");
    a.block(st.WhiteBalance, sizeof(WhiteBalance20), true, "WhiteBalance");
    if (const ImagingSettingsExtension20 *x = st.Extension) {
        a.block(x, sizeof(ImagingSettingsExtension20), true, "Extension");
        if (const ImageStabilization *is = x->ImageStabilization) {
            a.block(is, sizeof(ImageStabilization), true, "ImageStabilization");
            a.value(is->Level, "ImageStabilization.Level");
        }
        if (const ImagingSettingsExtension202 *x2 = x->Extension) {
            a.block(x2, sizeof(ImagingSettingsExtension202), true, "Extension.Extension");
            if (const ImagingSettingsExtension203 *x3 = x2->Extension) {
                a.block(x3, sizeof(ImagingSettingsExtension203), true,
                        "Extension.Extension.Extension");
                if (const ToneCompensation *t = x3->ToneCompensation) {
                    a.block(t, sizeof(ToneCompensation), true, "ToneCompensation");
                    a.text(t->Mode, "ToneCompensation.Mode");
                    a.value(t->Level, "ToneCompensation.Level");
                }
                if (const Defogging *d = x3->Defogging) {
                    a.block(d, sizeof(Defogging), true, "Defogging");
                    a.text(d->Mode, "Defogging.Mode");
                    a.value(d->Level, "Defogging.Level");
                }
                // Only the block itself is checked, since its level is stored inline and not
                // allocated separately.
                a.block(x3->NoiseReduction, sizeof(NoiseReduction), true, "NoiseReduction");
            }
        }
    }
    return a.finish();
}

} // namespace settings_test
