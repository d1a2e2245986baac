// The font layer: a style's LOGFONT matched through fontconfig and realised
// through FreeType (cairo-ft) at the size a surface needs. Metrics follow a
// classic GDI: ascent and descent are the face's OS/2 Windows metrics, the
// average character width is the advance of 'x'.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include "r4surface.h"
#include "report4int.h"

namespace {

// Apart from the weight, the values are in design units, so one reading serves all sizes;
// font4metrics multiplies them by em / units_per_em.
struct face_metrics {
    double units_per_em;
    double ascent, descent;  // design units, both positive
    double line_gap;
    double x_advance;
    double max_advance;
    int    weight;
};

}  // namespace

struct FONT4_st {
    LOGFONT4           lf;
    FcPattern         *pattern;  // the matched face
    cairo_font_face_t *face;
    char               file[256];
    // The face's design metrics, read once (they do not depend on the size).
    bool               have_metrics;
    face_metrics       metrics;
    // The face last realised for measuring, at em size scaled_em.
    cairo_scaled_font_t *scaled;
    // Meaningful only while `scaled` is set; scaled_at compares it with the size asked for.
    double               scaled_em;
};

namespace {

constexpr double k_default_points = 12.0;

// Fonts alive, and whether the libraries' state is released at exit: once
// no font is left, cairo's font caches and fontconfig's configuration are
// given back (so that a leak checker at exit sees nothing of them).
int32_t live_fonts = 0;
bool    exit_registered = false;

// cairo's static data may be reset only when no cairo object is alive, so a font still held at
// exit leaves both libraries as they are.
void release_at_exit()
{
    if (live_fonts == 0) {
        cairo_debug_reset_static_data();
        FcFini();
    }
}

// The generic family a LOGFONT's pitch and family bits ask for.
const char *generic_family(uint8_t pitch_and_family)
{
    // The high four bits carry the family and the low two the pitch. 0x31 gives "monospace"
    // through its family; 0x01 has no family and gets there through its pitch.
    switch (pitch_and_family & 0xf0) {
    case 0x10: return "serif";
    case 0x20: return "sans-serif";
    case 0x30: return "monospace";
    case 0x40: return "cursive";
    case 0x50: return "fantasy";
    default: break;
    }
    return (pitch_and_family & 0x03) == 1 ? "monospace" : "sans-serif";
}

// The size of 100 only serves to obtain a FreeType face from cairo. The values read are design
// units, so another size would give the same result.
bool read_face_metrics(FONT4 *font, face_metrics *m)
{
    cairo_matrix_t size, ctm;
    cairo_matrix_init_scale(&size, 100.0, 100.0);
    cairo_matrix_init_identity(&ctm);
    cairo_font_options_t *options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_scaled_font_t *scaled = cairo_scaled_font_create(font->face, &size, &ctm, options);
    cairo_font_options_destroy(options);
    bool ok = false;
    if (cairo_scaled_font_status(scaled) == CAIRO_STATUS_SUCCESS) {
        // The face is lent by cairo and has to be unlocked before the scaled font is destroyed.
        // The table pointers below belong to the face and are used only while it is locked.
        FT_Face ft = cairo_ft_scaled_font_lock_face(scaled);
        if (ft != nullptr && ft->units_per_EM > 0) {
            m->units_per_em = ft->units_per_EM;
            const TT_OS2 *os2 = static_cast<const TT_OS2 *>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
            const TT_HoriHeader *hhea = static_cast<const TT_HoriHeader *>(FT_Get_Sfnt_Table(ft, FT_SFNT_HHEA));
            // Version 0xFFFF is how FreeType marks a missing OS/2 table. A table whose two Windows
            // metrics add up to zero is passed over too, as it gives no cell height to divide by
            // in font4em.
            if (os2 != nullptr && os2->version != 0xFFFFu && os2->usWinAscent + os2->usWinDescent > 0) {
                m->ascent = os2->usWinAscent;
                m->descent = os2->usWinDescent;
                m->weight = os2->usWeightClass;
            } else {
                m->ascent = ft->ascender;
                // FreeType's descender is negative below the baseline, so the sign is turned to
                // keep both values positive.
                m->descent = -ft->descender;
                m->weight = 400;
            }
            m->line_gap = 0;
            if (hhea != nullptr) {
                const double hhea_height = hhea->Ascender - hhea->Descender;
                // Only the part of the line gap not already covered by the taller Windows cell
                // remains. A cell of 2200 against an hhea height of 2100 with a gap of 150 leaves
                // 50; a gap of 67 leaves 0.
                const double gap = hhea->Line_Gap - ((m->ascent + m->descent) - hhea_height);
                m->line_gap = gap > 0 ? gap : 0;
            }
            m->max_advance = ft->max_advance_width;
            m->x_advance = m->max_advance;
            // Unscaled loading gives the advance in design units like the other fields. If the
            // load fails, the maximum advance stands in.
            if (FT_Load_Char(ft, 'x', FT_LOAD_NO_SCALE) == 0)
                m->x_advance = ft->glyph->advance.x;
            ok = true;
        }
        if (ft != nullptr)
            cairo_ft_scaled_font_unlock_face(scaled);
    }
    cairo_scaled_font_destroy(scaled);
    return ok;
}

// Only success is remembered; after a failure the next call reads the face again.
bool read_metrics(FONT4 *font, face_metrics *m)
{
    if (!font->have_metrics) {
        if (!read_face_metrics(font, &font->metrics))
            return false;
        font->have_metrics = true;
    }
    *m = font->metrics;
    return true;
}

// The font realised at em size `em` for measuring, without hinted metrics
// (so that widths scale with the size), kept until another size is asked.
cairo_scaled_font_t *scaled_at(FONT4 *font, double em)
{
    // Exact comparison works because font4em computes the same double from the same height and
    // resolution. The returned font stays owned by `font` and is valid until another size is asked
    // for or the font is freed.
    if (font->scaled != nullptr && font->scaled_em == em)
        return font->scaled;
    if (font->scaled != nullptr)
        cairo_scaled_font_destroy(font->scaled);
    // Cleared before the new font is made, so that a failure below leaves no pointer to the
    // destroyed one.
    font->scaled = nullptr;
    cairo_matrix_t size, ctm;
    cairo_matrix_init_scale(&size, em, em);
    cairo_matrix_init_identity(&ctm);
    cairo_font_options_t *options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_scaled_font_t *scaled = cairo_scaled_font_create(font->face, &size, &ctm, options);
    cairo_font_options_destroy(options);
    if (cairo_scaled_font_status(scaled) != CAIRO_STATUS_SUCCESS) {
        cairo_scaled_font_destroy(scaled);
        return nullptr;
    }
    font->scaled = scaled;
    font->scaled_em = em;
    return scaled;
}

// The limits are tested on the double, before the conversion could overflow. Halves round away
// from zero: 2.5 gives 3.
int16_t clamp16(double v)
{
    if (v > 32767)
        return 32767;
    if (v < -32768)
        return -32768;
    return static_cast<int16_t>(lround(v));
}

}  // namespace

// Turns the LOGFONT into a fontconfig pattern, takes the best match and makes a cairo face of it.
// Each failure releases what exists so far and returns null. The result is given back with
// font4free.
FONT4 *font4create(const LOGFONT4 *lf)
{
    if (lf == nullptr || !FcInit())
        return nullptr;
    if (!exit_registered) {
        exit_registered = true;
        atexit(release_at_exit);
    }
    auto *font = static_cast<FONT4 *>(u4alloc(static_cast<int32_t>(sizeof(FONT4))));
    if (font == nullptr)
        return nullptr;
    memset(font, 0, sizeof *font);
    font->lf = *lf;
    // A face name that fills the whole array has no terminator, and fontconfig reads up to one.
    font->lf.lfFaceName[sizeof font->lf.lfFaceName - 1] = '\0';

    FcPattern *want = FcPatternCreate();
    if (want == nullptr) {
        u4free(font);
        return nullptr;
    }
    if (font->lf.lfFaceName[0] != '\0')
        FcPatternAddString(want, FC_FAMILY, reinterpret_cast<const FcChar8 *>(font->lf.lfFaceName));
    // Families are preferred in the order they are added, so the generic one decides only when the
    // named face is not found, or when no name was given.
    FcPatternAddString(want, FC_FAMILY, reinterpret_cast<const FcChar8 *>(generic_family(lf->lfPitchAndFamily)));
    // A weight of zero or less means no preference and becomes 400. fontconfig has a weight scale
    // of its own, hence the conversion: 400 becomes 80.
    const int weight = lf->lfWeight <= 0 ? 400 : (lf->lfWeight > 1000 ? 1000 : lf->lfWeight);
    FcPatternAddInteger(want, FC_WEIGHT, FcWeightFromOpenType(weight));
    FcPatternAddInteger(want, FC_SLANT, lf->lfItalic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(want, FC_SCALABLE, FcTrue);
    // FcFontMatch expects both substitutions to have been applied to the pattern first.
    FcConfigSubstitute(nullptr, want, FcMatchPattern);
    FcDefaultSubstitute(want);
    FcResult result = FcResultNoMatch;
    font->pattern = FcFontMatch(nullptr, want, &result);
    FcPatternDestroy(want);
    if (font->pattern == nullptr) {
        u4free(font);
        return nullptr;
    }
    FcChar8 *file = nullptr;
    if (FcPatternGetString(font->pattern, FC_FILE, 0, &file) == FcResultMatch && file != nullptr) {
        // The last byte stays zero from the memset, so a longer path is cut but still terminated.
        strncpy(font->file, reinterpret_cast<const char *>(file), sizeof font->file - 1);
    }
    font->face = cairo_ft_font_face_create_for_pattern(font->pattern);
    if (font->face == nullptr || cairo_font_face_status(font->face) != CAIRO_STATUS_SUCCESS) {
        if (font->face != nullptr)
            cairo_font_face_destroy(font->face);
        FcPatternDestroy(font->pattern);
        u4free(font);
        return nullptr;
    }
    // Counted only once the font is complete, to balance the decrement in font4free.
    live_fonts++;
    return font;
}

void font4free(FONT4 *font)
{
    if (font == nullptr)
        return;
    if (font->scaled != nullptr)
        cairo_scaled_font_destroy(font->scaled);
    cairo_font_face_destroy(font->face);
    FcPatternDestroy(font->pattern);
    u4free(font);
    live_fonts--;
}

const LOGFONT4 *font4logfont(const FONT4 *font)
{
    return font != nullptr ? &font->lf : nullptr;
}

const char *font4file(const FONT4 *font)
{
    return font != nullptr ? font->file : "";
}

// A negative height is the em size itself, zero asks for 12 points, and a positive one is the cell
// height, ascent plus descent. So -20 gives 20; 0 at 96 units per inch gives 16; 30 with a cell of
// 2400 on 2048 units per em gives 25.6.
double font4em(FONT4 *font, int32_t units_per_inch)
{
    if (font == nullptr || units_per_inch <= 0)
        return 0;
    const int16_t h = font->lf.lfHeight;
    if (h < 0)
        return -static_cast<double>(h);
    if (h == 0)
        return k_default_points * units_per_inch / 72.0;
    face_metrics m{};
    // Without usable metrics the cell height is taken as the em size.
    if (!read_metrics(font, &m) || m.ascent + m.descent <= 0)
        return h;
    return h * m.units_per_em / (m.ascent + m.descent);
}

int16_t font4metrics(FONT4 *font, int32_t units_per_inch, TEXTMETRIC4 *metrics)
{
    if (font == nullptr || metrics == nullptr || units_per_inch <= 0)
        return -1;
    face_metrics m{};
    if (!read_metrics(font, &m))
        return -1;
    const double em = font4em(font, units_per_inch);
    // The divisor is above zero, because read_face_metrics succeeds only for a face with positive
    // units per em.
    const double scale = em / m.units_per_em;
    memset(metrics, 0, sizeof *metrics);
    metrics->tmAscent = clamp16(m.ascent * scale);
    metrics->tmDescent = clamp16(m.descent * scale);
    // Added from the rounded parts and not rounded from the sum, so that ascent and descent add up
    // to the height exactly.
    metrics->tmHeight = clamp16(metrics->tmAscent + metrics->tmDescent);
    metrics->tmInternalLeading = clamp16(metrics->tmHeight - em);
    metrics->tmExternalLeading = clamp16(m.line_gap * scale);
    metrics->tmAveCharWidth = clamp16(m.x_advance * scale);
    metrics->tmMaxCharWidth = clamp16(m.max_advance * scale);
    // The weight asked for wins over the matched face's own, even where the match is lighter or
    // bolder.
    metrics->tmWeight = static_cast<int16_t>(font->lf.lfWeight > 0 ? font->lf.lfWeight : m.weight);
    return 0;
}

// Returns -1 for bad arguments or a failure in cairo, and 0 for an empty text, so callers can tell
// the two apart.
int32_t font4text_width(FONT4 *font, int32_t units_per_inch, const char *text, int32_t len)
{
    if (font == nullptr || text == nullptr || len < 0 || units_per_inch <= 0)
        return -1;
    // The text is 8-bit as the engine keeps it (Windows-1252, or code page
    // 437 for a font of the OEM character set); cairo takes UTF-8. A NUL
    // ends it.
    const int32_t n = static_cast<int32_t>(strnlen(text, static_cast<size_t>(len)));
    if (n == 0)
        return 0;
    std::string utf8;
    charset4utf8(text, static_cast<size_t>(n), font->lf.lfCharSet == 255, &utf8);
    cairo_scaled_font_t *scaled = scaled_at(font, font4em(font, units_per_inch));
    if (scaled == nullptr)
        return -1;
    cairo_text_extents_t ext;
    cairo_scaled_font_text_extents(scaled, utf8.c_str(), &ext);
    if (cairo_scaled_font_status(scaled) != CAIRO_STATUS_SUCCESS)
        return -1;
    const double w = ext.x_advance;
    // Tested before rounding, since a larger value would not fit the 32-bit result.
    return w >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(lround(w));
}

// The face is lent without a new reference. font4free drops the font's own, so a caller that keeps
// the face longer has to take one.
cairo_font_face_t *font4face(FONT4 *font)
{
    return font != nullptr ? font->face : nullptr;
}

extern "C" {

void font4stock(LOGFONT4 *lf)
{
    if (lf == nullptr)
        return;
    memset(lf, 0, sizeof *lf);
    lf->lfHeight = 0;  // the default size: 12 points
    lf->lfWeight = 400;
    // If the named face is not installed, these bits make generic_family choose "monospace".
    lf->lfPitchAndFamily = 0x31;  // fixed pitch, modern family
    strcpy(lf->lfFaceName, "Courier New");
}

int16_t style4metrics(STYLE4 *style, int16_t units_per_inch, TEXTMETRIC4 *metrics)
{
    if (style == nullptr || style->hFont == nullptr)
        return -1;
    return font4metrics(style->hFont, units_per_inch, metrics);
}

}  // extern "C"
