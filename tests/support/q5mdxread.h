// An index file read and checked from its bytes alone, for the tests of key
// insertion and removal.
#pragma once

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "q5test.h"

namespace {

using Entries = std::vector<std::pair<std::string, int32_t>>;

inline uint32_t le(const std::string &s, size_t at, int bytes)
{
    // Builds the number from its highest byte down, so the lowest address ends up least
    // significant: the bytes 34 12 read with bytes = 2 give 0x12, then 0x1234. The use of at()
    // means an offset past the end throws std::out_of_range instead of reading beyond the string.
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; i--)
        v = (v << 8) | static_cast<unsigned char>(s.at(at + static_cast<size_t>(i)));
    return v;
}

// An index file read and checked from its bytes alone: every tag's tree
// (ordered keys, separators equal to each child's highest key, leaves all at
// one depth, no block twice), the free chain, and every block of the file
// accounted for exactly once.
struct DiskTag {
    int32_t root = 0;
    // Level of the deepest leaf, with the root at level 1; 0 means that no leaf has been reached
    // yet.
    int depth = 0;
    Entries entries;
};
struct DiskIndex {
    std::string error;  // empty when sound
    int32_t eof = 0;
    std::vector<DiskTag> tags;
    std::vector<int32_t> free_chain;
};

struct Reader {
    // A reference, so the string must outlive the Reader. In read_index() the temporary lasts
    // until the end of the full expression, which includes read().
    const std::string &f;
    DiskIndex out;
    // Taken from the file header by read() before the first claim() or walk(), which both depend
    // on them.
    int chunks = 0, block_rw = 0;
    std::set<int32_t> used;

    bool balanced;
    explicit Reader(const std::string &bytes, bool balanced_trees = true) : f(bytes), balanced(balanced_trees) {}

    // Keeps the first message, since later ones are often consequences of it, and returns false so
    // that callers can write "return fail(...)".
    bool fail(const std::string &why)
    {
        if (out.error.empty())
            out.error = why;
        return false;
    }
    bool claim(int32_t n)
    {
        // Blocks start after the 2048 bytes of header area (chunk 4) and lie `chunks` apart. With
        // chunks = 2 and eof = 10, the blocks 4, 6 and 8 pass, 5 is misaligned, and 10 would end
        // at 12, past eof.
        if (n < 4 || (n - 4) % chunks != 0 || n + chunks > out.eof)
            return fail("block out of range: " + std::to_string(n));
        // This also stops a loop, in a tree or in the free chain, because coming back to a block
        // claims it a second time.
        if (!used.insert(n).second)
            return fail("block used twice: " + std::to_string(n));
        return true;
    }
    // Walks a subtree; *high receives its highest key.
    bool walk(int32_t n, int level, int key_len, int g, int keys_max, bool is_root, DiskTag &t, std::string *high)
    {
        if (level > 40)
            return fail("too deep");
        if (!claim(n))
            return false;
        const size_t at = static_cast<size_t>(n) * 512;
        // Read as signed, so a count of 0xffff becomes -1 and fails the range check below.
        const int nk = static_cast<int16_t>(le(f, at, 2));
        if (nk < 0 || nk > keys_max)
            return fail("bad n_keys");
        // Entries follow 8 bytes of block header; each is a 4-byte number, then the key, `g` bytes
        // apart. With g = 16, entry 2 starts 40 bytes into the block.
        auto entry = [&](int i) { return at + 8 + static_cast<size_t>(i) * g; };
        // A branch has one more child than keys, so the number after its last key is not zero; in
        // a leaf it is zero. The size test comes first because a full block may have no room for
        // that number: with block_rw = 1024 and g = 16, 64 keys would need 8 + 1024 + 4 bytes.
        const bool leaf = 8 + nk * g + 4 > block_rw || le(f, entry(nk), 4) == 0;
        if (leaf) {
            // Trees only ever grown by insertion keep every leaf at one
            // depth; removals replace a branch left with one child by that
            // child, so leaves may then lie at different depths (depth is
            // the deepest).
            if (balanced && t.depth != 0 && t.depth != level)
                return fail("leaves at different depths");
            t.depth = std::max(t.depth, level);
            // An empty tree is a single empty leaf, so a count of zero is accepted for the root
            // alone.
            if (nk == 0 && !is_root)
                return fail("empty leaf below the root");
            // Children are visited from left to right, so appending here yields the keys in tag
            // order, which read() checks afterwards.
            for (int i = 0; i < nk; i++)
                t.entries.push_back({f.substr(entry(i) + 4, key_len), static_cast<int32_t>(le(f, entry(i), 4))});
            if (nk > 0)
                *high = f.substr(entry(nk - 1) + 4, key_len);
            return true;
        }
        if (nk < 1)
            return fail("branch without keys");
        // The first nk children each have a separator to compare; the last has none, and its
        // highest key becomes that of the whole subtree.
        for (int i = 0; i <= nk; i++) {
            std::string child_high;
            if (!walk(static_cast<int32_t>(le(f, entry(i), 4)), level + 1, key_len, g, keys_max, false, t, &child_high))
                return false;
            if (i < nk && f.substr(entry(i) + 4, key_len) != child_high)
                return fail("separator differs from the child's highest key");
            if (i == nk)
                *high = child_high;
        }
        return true;
    }
    DiskIndex read()
    {
        chunks = static_cast<int>(le(f, 20, 2));
        block_rw = static_cast<int>(le(f, 22, 2));
        const int num_tags = static_cast<int>(le(f, 28, 2));
        out.eof = static_cast<int32_t>(le(f, 32, 4));
        // Once eof lies within the file, the range check in claim() also guarantees that a claimed
        // block lies within it.
        if (out.eof <= 0 || static_cast<size_t>(out.eof) * 512 > f.size()) {
            fail("eof outside the file");
            return out;
        }
        for (int i = 0; i < num_tags; i++) {
            // The table at byte 512 has 32-byte slots, and the first is not a tag, so tag 0 is at
            // 544.
            const int32_t hp = static_cast<int32_t>(le(f, 512 + 32 * (i + 1), 4));
            if (!claim(hp))
                return out;
            const size_t h = static_cast<size_t>(hp) * 512;
            DiskTag t;
            t.root = static_cast<int32_t>(le(f, h, 4));
            const int key_len = static_cast<int>(le(f, h + 12, 2));
            const int keys_max = static_cast<int>(le(f, h + 14, 2));
            const int g = static_cast<int>(le(f, h + 18, 2));
            const bool descending = (f[h + 8] & 0x08) != 0;
            const char type = f[h + 9];
            std::string high;
            if (!walk(t.root, 1, key_len, g, keys_max, true, t, &high))
                return out;
            for (size_t k = 1; k < t.entries.size(); k++) {
                const std::string &a = t.entries[k - 1].first, &b = t.entries[k].first;
                // The comparison has to follow the key type: doubles are stored lowest byte first,
                // so comparing them as plain bytes would not give numeric order.
                int c = type == 'N'   ? c4bcd_cmp(a.data(), b.data(), 12)
                        : type == 'D' ? t4cmp_doub(a.data(), b.data(), 8)
                                      : u4memcmp(a.data(), b.data(), static_cast<uint16_t>(key_len));
                if (descending)
                    c = -c;
                // Equal keys are accepted; the order of their record numbers is not checked.
                if (c > 0) {
                    fail("keys out of order");
                    return out;
                }
            }
            out.tags.push_back(std::move(t));
        }
        // Each free block holds the number of the next one at offset 4, and 0 ends the chain.
        for (int32_t n = static_cast<int32_t>(le(f, 36, 4)); n != 0;) {
            if (!claim(n))
                return out;
            out.free_chain.push_back(n);
            n = static_cast<int32_t>(le(f, static_cast<size_t>(n) * 512 + 4, 4));
        }
        // Claimed blocks are distinct and in range, so matching the count proves that none is
        // missing. With eof = 20 and chunks = 2 there must be 8.
        const size_t slots = static_cast<size_t>((out.eof - 4) / chunks);
        if (used.size() != slots)
            fail("blocks not accounted for: " + std::to_string(slots - used.size()));
        return out;
    }
};

inline DiskIndex read_index(const std::string &name, bool balanced = true)
{
    return Reader(read_whole_file(name), balanced).read();
}

}  // namespace
