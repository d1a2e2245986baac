// The report file's record layout (internal): sizes and field offsets of the
// record images, shared by the writer and the reader. All integers are
// little-endian; references are 32-bit, handles 16-bit.
#ifndef R4FILE_H
#define R4FILE_H

#include <stdint.h>

namespace r4file {

constexpr uint8_t signature[2] = {0xA5, 0x10};

// String limits of the reader.
constexpr int16_t short_limit = 255;
constexpr int16_t long_limit = 511;

namespace report {  // REPORT4 image
constexpr int size = 218;
constexpr int groups_n = 24, styles_n = 34;
constexpr int page_header = 40, page_footer = 66, title = 92, summary = 118;
constexpr int margin_top = 168, margin_bottom = 170, margin_left = 172, report_width = 174,
              margin_right = 176;
constexpr int decimal_point = 178, thousand_separator = 179, currency_sym = 180, leading_zero = 181;
constexpr int to_screen = 192, hide_info = 196, units = 198, sensitivity_x = 200, sensitivity_y = 202,
              sensitivity_adjust = 204, sheight = 206, swidth = 208, output_handle = 214, use_styles = 216;
}  // namespace report

namespace area {  // OBJECTS4 image
constexpr int size = 26;
constexpr int n_link = 8, height = 14;
}  // namespace area

namespace style {  // STYLE4 image
constexpr int size = 98;
constexpr int name = 8, name_len = 20;
constexpr int lf = 30;  // LOGFONT, 50 bytes
constexpr int lf_height = 30, lf_width = 32, lf_escapement = 34, lf_orientation = 36, lf_weight = 38;
constexpr int lf_italic = 40, lf_underline = 41, lf_strike_out = 42, lf_char_set = 43, lf_out_precision = 44,
              lf_clip_precision = 45, lf_quality = 46, lf_pitch_and_family = 47;
constexpr int lf_face_name = 48, face_len = 32;
constexpr int color = 80, iptsize = 84, codes_before_len = 86, codes_after_len = 88;
}  // namespace style

namespace group {  // GROUP4 image
constexpr int size = 96;
constexpr int position = 22, header = 24, swap_header = 50, repeat_header = 52, footer = 54,
              swap_footer = 80, reset_page = 82, label = 84, label_len = 12;
}  // namespace group

namespace calc {  // EXPR4CALC image
constexpr int size = 38;
constexpr int total = 12, name = 16, name_len = 20, cur_result_pos = 36;
}  // namespace calc

namespace total {  // TOTAL4 image
constexpr int size = 50;
constexpr int total_type = 12, total = 22, low = 30, high = 38, count = 46;
}  // namespace total

namespace relate {  // RELATE4 image
constexpr int size = 76;
constexpr int master_expr = 8, match_len = 12, data_tag = 14, relation_type = 18, error_action = 22;
}  // namespace relate

namespace text {  // TEXT4 image
constexpr int size = 74;
constexpr int object_type = 8, x = 10, y = 12, w = 14, display_status = 24, len_max = 38, len = 40,
              dec = 42, alignment = 44, numeric_type = 46, use_brackets = 48, display_zero = 49,
              date_format = 50, reset_group = 70;
}  // namespace text

}  // namespace r4file

#endif
