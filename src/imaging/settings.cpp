// SPDX-License-Identifier: LGPL-2.1-or-later
// The ImagingSettings20 record of a snapshot, allocated on the SOAP context.
#include <cstring>

#include "imaging/snapshot.h"
#include "mapping/conversions.h"
#include "mapping/property_map.h"
#include "onvif_records.h"
#include "platform.h"
#include "precondition.h"

namespace ws::imaging {

namespace {

using mapping::map_enum_value;
using mapping::soap_float;

// A value of the snapshot: a reference of its own when a per-id lookup made one, which
// goes with it, or borrowed from an index, which holds it until the record is built.
class Found {
public:
    Found() = default;
    explicit Found(VariantPtr owned) : owned_(std::move(owned)), value_(owned_.get()) {}
    // Leaves owned_ empty, so destroying the result releases nothing; the pointer is good only
    // while the index that lent it lives.
    static Found borrowed(GVariant *value)
    {
        Found f;
        f.value_ = value;
        return f;
    }

    GVariant *get() const { return value_; }
    explicit operator bool() const { return value_ != nullptr; }
    // Clears both members together, so that get() cannot hand out a pointer whose reference has
    // just been dropped.
    void reset()
    {
        owned_.reset();
        value_ = nullptr;
    }

private:
    // Must stay declared before value_: members are initialised in declaration order, and the
    // owning constructor reads owned_.get() to set value_.
    VariantPtr owned_;
    GVariant *value_ = nullptr;
};

// Values through the exported lookups, one dictionary scan per id. Kept for records
// whose lookups must report (no mapping, a missing dictionary).
class PerIdValues {
public:
    explicit PerIdValues(TimgProps *props) : props_(props) {}
    // A successful lookup hands over a reference, which the returned Found takes and releases at
    // the end of its scope.
    Found value(gint32 id) const
    {
        GVariant *v = nullptr;
        if (!lookup_value(props_, id, &v))
            return Found();
        return Found(VariantPtr(v));
    }
    // Not the same as testing value(): this lookup reports a missing dictionary, while the one
    // behind value() passes over it silently.
    bool supported(gint32 id) const { return property_supported(props_, id); }

private:
    TimgProps *props_;
};

// Values from one pass over each dictionary, resolved as the lookups resolve them.
class IndexedValues {
public:
    explicit IndexedValues(const TimgProps *props) : index_(props) {}
    // The index resolves an id once and keeps the value, so asking again for the same id, as
    // exposure() does, scans nothing.
    Found value(gint32 id) const { return Found::borrowed(index_.value(id)); }
    bool supported(gint32 id) const { return index_.value(id) != nullptr; }

private:
    SnapshotIndex index_;
};

// Zero-filled memory from the SOAP context: optional pointer members that no later step sets stay
// null.
template <typename T>
T *alloc0(struct soap *s)
{
    return static_cast<T *>(soap_ctx_malloc0(s, sizeof(T)));
}

// Fills one settings record from a value source that offers value(id) and supported(id). The
// source is a template parameter, so the indexed and the per-id paths share the same building
// steps and differ only in how a value is found.
template <typename Values>
class SettingsBuilder {
public:
    SettingsBuilder(TimgProps *props, ImagingSettings20 *settings, const Values &values)
        : props_(props), s_(props->s), settings_(settings), values_(values)
    {
    }

    // A member whose value is not found is left as the caller had it. The caller's pointers,
    // Extension above all, must therefore be null or valid on entry, because ext1() follows a
    // non-null Extension instead of making a new one.
    void build()
    {
        backlight_compensation();
        set_float(settings_->Brightness, TIMG_BRIGHTNESS);
        set_float(settings_->ColorSaturation, TIMG_COLOR_SATURATION);
        set_float(settings_->Contrast, TIMG_CONTRAST);
        exposure();
        focus();
        if (Found v = values_.value(TIMG_IR_CUT_FILTER)) {
            // The member is a pointer, so the enum needs storage of its own on the SOAP context;
            // the snapshot value is gone once this block ends.
            auto *mode = alloc0<int32_t>(s_);
            *mode = map_enum_value(TIMG_IR_CUT_FILTER, v.get());
            settings_->IrCutFilter = mode;
        }
        set_float(settings_->Sharpness, TIMG_SHARPNESS);
        // For this and the white balance, the snapshot supplies Mode alone; the other members keep
        // the zeros from alloc0().
        if (Found v = values_.value(TIMG_WIDE_DYNAMIC_RANGE_MODE)) {
            auto *wdr = alloc0<WideDynamicRange20>(s_);
            wdr->Mode = map_enum_value(TIMG_WIDE_DYNAMIC_RANGE_MODE, v.get());
            settings_->WideDynamicRange = wdr;
        }
        if (Found v = values_.value(TIMG_WHITE_BALANCE_MODE)) {
            auto *wb = alloc0<WhiteBalance20>(s_);
            wb->Mode = map_enum_value(TIMG_WHITE_BALANCE_MODE, v.get());
            settings_->WhiteBalance = wb;
        }
        image_stabilization();
        tone_compensation();
        defogging();
        noise_reduction();
    }

private:
    // A float member is set only from a 32-bit integer value; otherwise it keeps what
    // the caller had in it.
    void set_float(float *&member, gint32 id)
    {
        if (Found v = values_.value(id)) {
            if (float *f = soap_float(s_, v.get()))
                member = f;
        }
    }

    // Like set_float(), but the number goes through normalize_value() in place before the member
    // is pointed at it. A value that gives no float leaves the member alone.
    void set_scaled(float *&member, GVariant *v)
    {
        if (float *f = soap_float(s_, v)) {
            mapping::normalize_value(f, 100, 0);
            member = f;
        }
    }

    void backlight_compensation()
    {
        Found v = values_.value(TIMG_BACKLIGHT_COMPENSATION);
        if (!v)
            return;
        // Both members are written, so the record need not be zeroed.
        auto *bc = static_cast<BacklightCompensation20 *>(
            soap_ctx_malloc(s_, sizeof(BacklightCompensation20)));
        bc->Mode = map_enum_value(TIMG_BACKLIGHT_COMPENSATION, v.get());
        // Needed because this block comes from the allocation that does not zero; without it the
        // pointer would be garbage.
        bc->Level = nullptr;
        settings_->BacklightCompensation = bc;
    }

    void exposure()
    {
        // Any one of these ids is enough to create the record. The window and the iris limits are
        // filled in below but do not count here: a snapshot with only TIMG_MIN_IRIS gets no
        // Exposure at all.
        static constexpr gint32 exposure_ids[] = {
            TIMG_EXPOSURE_MODE,
            TIMG_EXPOSURE_PRIORITY,
            TIMG_MIN_EXPOSURE_TIME,
            TIMG_MAX_EXPOSURE_TIME,
            TIMG_MIN_GAIN,
            TIMG_MAX_GAIN,
            TIMG_EXPOSURE_TIME,
            TIMG_GAIN,
            TIMG_IRIS,
        };
        bool any = false;
        for (gint32 id : exposure_ids) {
            if (values_.supported(id)) {
                any = true;
                break;
            }
        }
        if (!any)
            return;

        auto *e = alloc0<Exposure20>(s_);
        // Mode has to be settled before the exposure time below, which is copied only when Mode is
        // 1. Without a mode value it is 0, so the time is left out even if the snapshot has one.
        if (Found v = values_.value(TIMG_EXPOSURE_MODE))
            e->Mode = map_enum_value(TIMG_EXPOSURE_MODE, v.get());
        else
            e->Mode = 0; // AUTO
        if (Found v = values_.value(TIMG_EXPOSURE_PRIORITY)) {
            auto *priority = alloc0<int32_t>(s_);
            *priority = map_enum_value(TIMG_EXPOSURE_PRIORITY, v.get());
            e->Priority = priority;
        }
        if (Found v = values_.value(TIMG_EXPOSURE_WINDOW_TYPE)) {
            // Any other window type leaves Window null. With "include", each edge is still
            // optional, and one that is missing stays null inside the record.
            if (mapping::text_is(mapping::timg_variant_text(v.get()), "include")) {
                auto *window = alloc0<Rectangle>(s_);
                set_float(window->left, TIMG_EXPOSURE_WINDOW_LEFT);
                set_float(window->right, TIMG_EXPOSURE_WINDOW_RIGHT);
                set_float(window->top, TIMG_EXPOSURE_WINDOW_TOP);
                set_float(window->bottom, TIMG_EXPOSURE_WINDOW_BOTTOM);
                e->Window = window;
            }
        }
        set_float(e->MinExposureTime, TIMG_MIN_EXPOSURE_TIME);
        set_float(e->MaxExposureTime, TIMG_MAX_EXPOSURE_TIME);
        set_float(e->MinGain, TIMG_MIN_GAIN);
        set_float(e->MaxGain, TIMG_MAX_GAIN);
        set_float(e->MinIris, TIMG_MIN_IRIS);
        set_float(e->MaxIris, TIMG_MAX_IRIS);
        // The shutter value only means something in manual exposure.
        if (e->Mode == 1)
            set_float(e->ExposureTime, TIMG_EXPOSURE_TIME);
        set_float(e->Gain, TIMG_GAIN);
        set_float(e->Iris, TIMG_IRIS);
        settings_->Exposure = e;
    }

    void focus()
    {
        int source = props_->video_source;
        FocusConfiguration20 *focus = nullptr;
        // The focus mode is asked for by video source number through the focus functions, not read
        // from the snapshot; the snapshot supplies just the speed and the limits.
        if (ws_imaging_focus_auto(source) || ws_imaging_motorized_focus_auto(source)) {
            int state = 0;
            // A failed read gives no Focus record, even though automatic focus is supported, and
            // the code below then takes its else branch.
            if (ws_imaging_focus_get_auto(source, &state)) {
                // map_enum_value() takes a variant, so the plain int is wrapped in one. A new
                // variant starts with a floating reference, which sink() turns into one that v
                // owns.
                VariantPtr v = sink(g_variant_new_int32(state));
                focus = alloc0<FocusConfiguration20>(s_);
                focus->AutoFocusMode = map_enum_value(TIMG_AUTO_FOCUS_MODE, v.get());
                settings_->Focus = focus;
            }
        }
        // The limits belong to a Focus record made here; without one they are looked up
        // and ignored.
        if (focus) {
            set_float(focus->DefaultSpeed, TIMG_FOCUS_DEFAULT_SPEED);
            set_float(focus->NearLimit, TIMG_FOCUS_NEAR_LIMIT);
            set_float(focus->FarLimit, TIMG_FOCUS_FAR_LIMIT);
        } else {
            // The results are dropped, but the calls still matter for PerIdValues, whose lookups
            // report a missing mapping.
            for (gint32 id :
                 {TIMG_FOCUS_DEFAULT_SPEED, TIMG_FOCUS_NEAR_LIMIT, TIMG_FOCUS_FAR_LIMIT})
                values_.value(id);
        }
    }

    // Each extension level is made on first use and reused afterwards, so several features can
    // share one without overwriting each other. Callers ask for a level only once their own value
    // is found, which keeps empty extensions out of the record.
    ImagingSettingsExtension20 *ext1()
    {
        if (!settings_->Extension)
            settings_->Extension = alloc0<ImagingSettingsExtension20>(s_);
        return settings_->Extension;
    }

    ImagingSettingsExtension202 *ext2()
    {
        ImagingSettingsExtension20 *e = ext1();
        if (!e->Extension)
            e->Extension = alloc0<ImagingSettingsExtension202>(s_);
        return e->Extension;
    }

    // Makes the two outer levels as well when they are absent; the result sits at
    // settings->Extension->Extension->Extension.
    ImagingSettingsExtension203 *ext3()
    {
        ImagingSettingsExtension202 *e = ext2();
        if (!e->Extension)
            e->Extension = alloc0<ImagingSettingsExtension203>(s_);
        return e->Extension;
    }

    void image_stabilization()
    {
        Found v = values_.value(TIMG_IMAGE_STABILIZATION_MODE);
        if (!v)
            return;
        ImagingSettingsExtension20 *e = ext1();
        auto *is = alloc0<ImageStabilization>(s_);
        is->Mode = map_enum_value(TIMG_IMAGE_STABILIZATION_MODE, v.get());
        set_float(is->Level, TIMG_IMAGE_STABILIZATION_LEVEL); // a margin, not a 0..100 level
        e->ImageStabilization = is;
    }

    void tone_compensation()
    {
        Found v = values_.value(TIMG_TONE_COMPENSATION);
        if (!v)
            return;
        ImagingSettingsExtension203 *e = ext3();
        auto *tc = alloc0<ToneCompensation>(s_);
        // One integer supplies both members: 40 gives "ON" and a Level made from 40, while 0 or a
        // value that is no 32-bit integer gives "OFF".
        tc->Mode = soap_ctx_strdup(s_, mapping::int32_of(v.get()).value_or(0) != 0 ? "ON" : "OFF");
        set_scaled(tc->Level, v.get());
        e->ToneCompensation = tc;
    }

    void defogging()
    {
        Found v = values_.value(TIMG_DEFOGGING_MODE);
        if (!v)
            return;
        ImagingSettingsExtension203 *e = ext3();
        auto *df = alloc0<Defogging>(s_);
        const gchar *word = mapping::mode_word(v.get());
        // A mode without a word leaves Mode null, but the record is still attached and may still
        // carry a level.
        df->Mode = word ? soap_ctx_strdup(s_, word) : nullptr;
        if (Found level = values_.value(TIMG_DEFOGGING_LEVEL))
            set_scaled(df->Level, level.get());
        e->Defogging = df;
    }

    void noise_reduction()
    {
        // The level decides whether the record exists; a noise reduction mode without a level adds
        // nothing.
        Found v = values_.value(TIMG_NOISE_REDUCTION_LEVEL);
        if (!v)
            return;
        // The number is copied out first, so the variant can be let go before the next lookup.
        std::optional<gint32> n = mapping::int32_of(v.get());
        v.reset();
        ImagingSettingsExtension203 *e = ext3();
        auto *nr = alloc0<NoiseReduction>(s_);
        // Level is a plain float here, not a pointer, so a value that is no 32-bit integer shows
        // up as the 0 left by alloc0().
        if (n) {
            float level = static_cast<float>(*n);
            // The mode overrides the stored level before scaling: 70 with the mode "off" goes into
            // normalize_value() as 0, and with another mode or none as 70.
            if (Found mode = values_.value(TIMG_NOISE_REDUCTION_MODE)) {
                if (mapping::text_is(mapping::timg_variant_text(mode.get()), "off"))
                    level = 0;
            }
            mapping::normalize_value(&level, 100, 0);
            nr->Level = level;
        }
        e->NoiseReduction = nr;
    }

    TimgProps *props_;
    struct soap *s_;
    ImagingSettings20 *settings_;
    // Held by reference, so the value source must outlive the builder; get_settings() declares it
    // just before the builder in the same block.
    const Values &values_;
};

// Whether the one-pass index answers every lookup exactly as the per-id lookups would,
// reports included: the mapping is there and so is every dictionary its rows name.
bool index_answers_alike(const TimgProps *props)
{
    if (!props->timg_mapping || !props->legacy_props)
        return false;
    // With both dictionaries present, no row can run into a missing one, so the mapping need not
    // be walked.
    if (props->stream_props)
        return true;
    GHashTableIter iter;
    gpointer key = nullptr;
    gpointer value = nullptr;
    g_hash_table_iter_init(&iter, props->timg_mapping);
    while (g_hash_table_iter_next(&iter, &key, &value)) {
        // For this row a per-id support check would report the missing stream dictionary, which
        // the index would pass over in silence. Rows of an unknown kind find nothing either way
        // and do not matter.
        if (static_cast<const TimgMappingEntry *>(value)->kind == TIMG_KIND_STREAM)
            return false;
    }
    return true;
}

} // namespace

// Returns 1 however few values were found: a missing property is simply left out and is not a
// failure.
int get_settings(TimgProps *props, ImagingSettings20 *settings)
{
    if (index_answers_alike(props)) {
        IndexedValues values(props);
        SettingsBuilder<IndexedValues>(props, settings, values).build();
    } else {
        PerIdValues values(props);
        SettingsBuilder<PerIdValues>(props, settings, values).build();
    }
    return 1;
}

} // namespace ws::imaging

extern "C" int ws_imaging_get_settings(TimgProps *props, ImagingSettings20 *settings)
{
    WS_RETURN_VAL_IF_FAIL("ws_imaging_get_settings", props != NULL, 0);
    // The records and strings are allocated on this context, so nothing can be built without it.
    WS_RETURN_VAL_IF_FAIL("ws_imaging_get_settings", props->s != NULL, 0);
    WS_RETURN_VAL_IF_FAIL("ws_imaging_get_settings", settings != NULL, 0);
    return ws::guard<int>(0, [&] { return ws::imaging::get_settings(props, settings); });
}
