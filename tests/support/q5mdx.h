// Test helper: builds index file (MDX) bytes directly, block by block, so
// that tests can open hand-made trees of any shape and files with any fault.
//
//     q5mdx::File f(2);                                   // 1024-byte blocks
//     int t = f.add_tag({"NAME", "NAME", 'C', 10});       // tags first
//     std::vector<q5mdx::Entry> keys = ...;               // sorted keys
//     f.tags[t].root = f.tree(t, keys, 4, 3);             // leaves of 4, branches of 3
//     write_whole_file("T.MDX", f.finish());
//
// finish() writes the file header, the tag table (with the name tree) and
// each tag header from the fields below, which a test may spoil first.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "c4bcd.h"

namespace q5mdx {

inline void put16(std::string &s, size_t at, uint16_t v)
{
    s[at] = static_cast<char>(v & 0xff);
    s[at + 1] = static_cast<char>(v >> 8);
}
inline void put32(std::string &s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        s[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
inline uint32_t get32(const std::string &s, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

// Keys in their stored form.
inline std::string key_c(const std::string &text, int len)
{
    std::string k = text.substr(0, static_cast<size_t>(len));
    k.resize(static_cast<size_t>(len), ' ');
    return k;
}
inline std::string key_n(const std::string &text)
{
    std::string k(12, '\0');
    c4bcd_from_a(k.data(), text.data(), static_cast<int16_t>(text.size()));
    return k;
}
inline std::string key_d(double d)
{
    uint64_t bits;
    memcpy(&bits, &d, 8);
    std::string k(8, '\0');
    for (int i = 0; i < 8; i++)
        k[i] = static_cast<char>((bits >> (8 * i)) & 0xff);
    return k;
}

struct Entry {
    std::string key;
    int32_t num;  // record number (leaf) or child block (branch)
};

struct Tag {
    Tag() = default;
    Tag(std::string n, std::string e, char ty, int len)
        : name(std::move(n)), expr(std::move(e)), type(ty), key_len(len)
    {
    }
    std::string name;
    std::string expr;
    char type = 'C';
    int key_len = 10;
    std::string filter;       // empty: none
    bool unique = false;
    bool descending = false;
    int keys_max = -1;        // -1: (block_rw - 12) / group_len
    int group_len = -1;       // -1: (key_len + 7) & ~3
    int32_t root = 0;
    int32_t header_pos = 0;   // assigned by add_tag
    uint8_t has_keys = 0;     // header byte 246
    int has_filter = -1;      // header byte 245; -1: 1 when filter is set
};

class File {
public:
    explicit File(int block_chunks = 2) : chunks(block_chunks), block_rw(block_chunks * 512)
    {
        bytes.assign(2048, '\0');
    }

    int chunks;
    int block_rw;
    std::vector<Tag> tags;
    std::string bytes;         // the file so far: header area, then blocks
    // Header values finish() writes; -1 keeps the computed one.
    int32_t eof = -1;
    int32_t free_list = 0;
    int32_t num_tags = -1;
    int is_production = 1;
    int16_t block_chunks_field = -1;
    int16_t block_rw_field = -1;

    int group_len_of(const Tag &t) const { return t.group_len > 0 ? t.group_len : ((t.key_len + 7) & ~3); }
    int keys_max_of(const Tag &t) const { return t.keys_max > 0 ? t.keys_max : (block_rw - 12) / group_len_of(t); }

    // Adds a tag and reserves its header block; returns its index.
    int add_tag(Tag t)
    {
        t.header_pos = alloc_chunk();
        tags.push_back(std::move(t));
        return static_cast<int>(tags.size()) - 1;
    }

    // Appends a block with this image (padded to block_rw); returns its chunk.
    int32_t raw_block(const std::string &image)
    {
        const int32_t n = alloc_chunk();
        bytes.replace(static_cast<size_t>(n) * 512, image.size() < static_cast<size_t>(block_rw) ? image.size() : block_rw,
                      image.substr(0, static_cast<size_t>(block_rw)));
        return n;
    }

    // A block image of entries; with `last_child` > 0 a branch.
    std::string image(int tag, const std::vector<Entry> &entries, int32_t last_child = 0) const
    {
        const Tag &t = tags[static_cast<size_t>(tag)];
        const int g = group_len_of(t);
        std::string img(static_cast<size_t>(block_rw), '\0');
        put16(img, 0, static_cast<uint16_t>(entries.size()));
        for (size_t i = 0; i < entries.size(); i++) {
            const size_t at = 8 + i * static_cast<size_t>(g);
            put32(img, at, static_cast<uint32_t>(entries[i].num));
            img.replace(at + 4, static_cast<size_t>(t.key_len), key_pad(entries[i].key, t.key_len));
        }
        if (last_child > 0)
            put32(img, 8 + entries.size() * static_cast<size_t>(g), static_cast<uint32_t>(last_child));
        return img;
    }

    int32_t leaf(int tag, const std::vector<Entry> &entries) { return raw_block(image(tag, entries)); }
    int32_t branch(int tag, const std::vector<Entry> &entries, int32_t last_child)
    {
        return raw_block(image(tag, entries, last_child));
    }

    // A tree over sorted (key, record) entries: leaves of `per_leaf` keys,
    // branches of `per_branch` keys (per_branch + 1 children). Returns the root.
    int32_t tree(int tag, const std::vector<Entry> &sorted, int per_leaf, int per_branch)
    {
        if (sorted.empty())
            return leaf(tag, {});
        struct Node {
            int32_t block;
            std::string high;
        };
        std::vector<Node> level;
        for (size_t i = 0; i < sorted.size(); i += static_cast<size_t>(per_leaf)) {
            std::vector<Entry> part(sorted.begin() + static_cast<long>(i),
                                    sorted.begin() + static_cast<long>(std::min(sorted.size(), i + per_leaf)));
            level.push_back({leaf(tag, part), part.back().key});
        }
        while (level.size() > 1) {
            std::vector<Node> up;
            const size_t fan = static_cast<size_t>(per_branch) + 1;
            for (size_t i = 0; i < level.size(); i += fan) {
                const size_t end = std::min(level.size(), i + fan);
                if (end - i == 1) {  // a lone child goes up as it is
                    up.push_back(level[i]);
                    continue;
                }
                std::vector<Entry> entries;
                for (size_t j = i; j + 1 < end; j++)
                    entries.push_back({level[j].high, level[j].block});
                up.push_back({branch(tag, entries, level[end - 1].block), level[end - 1].high});
            }
            level = std::move(up);
        }
        return level[0].block;
    }

    std::string finish() const
    {
        std::string out = bytes;
        const int32_t file_eof = eof >= 0 ? eof : static_cast<int32_t>(out.size() / 512);
        out[0] = 2;
        out[1] = 126;
        out[2] = 12;
        out[3] = 20;
        const std::string name = "TEST";
        out.replace(4, name.size(), name);
        put16(out, 20, static_cast<uint16_t>(block_chunks_field >= 0 ? block_chunks_field : chunks));
        put16(out, 22, static_cast<uint16_t>(block_rw_field >= 0 ? block_rw_field : block_rw));
        out[24] = static_cast<char>(is_production);
        out[25] = 48;
        out[26] = 32;
        put32(out, 28, static_cast<uint32_t>(num_tags >= 0 ? num_tags : static_cast<int32_t>(tags.size())));
        put32(out, 32, static_cast<uint32_t>(file_eof));
        put32(out, 36, static_cast<uint32_t>(free_list));
        out[529] = 1;
        for (size_t i = 0; i < tags.size(); i++) {
            const Tag &t = tags[i];
            const size_t slot = 512 + 32 * (i + 1);
            put32(out, slot, static_cast<uint32_t>(t.header_pos));
            out.replace(slot + 4, std::min<size_t>(10, t.name.size()), t.name.substr(0, 10));
            put16(out, slot + 14, 0x1000);
            if (i + 1 < tags.size())
                out[slot + 17] = static_cast<char>(i + 2);  // a chain: each next is the right child
            out[slot + 18] = static_cast<char>(i);
            out[slot + 19] = 2;
            out[slot + 20] = t.type;

            const size_t h = static_cast<size_t>(t.header_pos) * 512;
            if (out.size() < h + static_cast<size_t>(block_rw))
                out.resize(h + static_cast<size_t>(block_rw), '\0');
            put32(out, h, static_cast<uint32_t>(t.root));
            out[h + 8] = static_cast<char>(0x10 | (t.unique ? 0x40 : 0) | (t.descending ? 0x08 : 0));
            out[h + 9] = t.type;
            put16(out, h + 12, static_cast<uint16_t>(t.key_len));
            put16(out, h + 14, static_cast<uint16_t>(keys_max_of(t)));
            put16(out, h + 18, static_cast<uint16_t>(group_len_of(t)));
            put16(out, h + 22, t.unique ? 0x4000 : 0);
            out.replace(h + 24, std::min<size_t>(220, t.expr.size()), t.expr.substr(0, 220));
            const int has_filter = t.has_filter >= 0 ? t.has_filter : (t.filter.empty() ? 0 : 1);
            out[h + 245] = static_cast<char>(has_filter);
            out[h + 246] = static_cast<char>(t.has_keys);
            if (!t.filter.empty() && h + 762 + t.filter.size() <= out.size())
                out.replace(h + 762, std::min<size_t>(220, t.filter.size()), t.filter.substr(0, 220));
        }
        return out;
    }

private:
    static std::string key_pad(const std::string &k, int len)
    {
        std::string s = k.substr(0, static_cast<size_t>(len));
        s.resize(static_cast<size_t>(len), '\0');
        return s;
    }
    int32_t alloc_chunk()
    {
        const int32_t n = static_cast<int32_t>(bytes.size() / 512);
        bytes.append(static_cast<size_t>(block_rw), '\0');
        return n;
    }
};

}  // namespace q5mdx
