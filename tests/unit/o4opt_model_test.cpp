// The block cache against a shadow model: seeded random reads, writes,
// length changes, flushes, streams, buffering switches, robbing orders,
// read-ahead modes, suspends and restarts over several files, checked after
// every step against a plain in-memory copy of each file (through the file
// layer and block by block inside the cache) and against the files on the
// disk after every flush and suspend.
//
// Q5_CACHE_SEED=<n> runs one more seed; the seed of a failure is printed.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "d4all.h"
#include "f4platform.h"
#include "o4opt.h"
#include "q5capture.h"
#include "q5test.h"

namespace {

// Drives the block cache with random operations on three opened files of different classes and one
// temporary file, and mirrors their effect in one string per file. run() starts the cache, then
// alternates one_step(), which performs one operation and updates the mirror, with check_all(),
// which compares lengths, cached blocks, lists and the write collection with that mirror.
// check_disk() compares the platform file at the points where its bytes must have been written
// back. A single generator makes the choices, so a seed stands for a whole run, sizes included.
constexpr int steps = 2500;
constexpr int32_t max_len = 48 * 1024;  // files stay below this length

// The address of `file` is its identity: cached blocks and the write collection point at it, and
// check_all() finds the owner by comparing addresses. A Model must therefore stay where it is once
// its file is open.
struct Model {
    FILE4 file{};
    std::string name;
    std::string bytes;  // what the file holds
    bool temp = false;  // a temporary file, possibly held only in the cache
};

// The cache may be running or stopped at any step while the files stay open, so the operations
// have to give the same file contents either way. Only the checks of blocks and lists depend on a
// running cache.
class CacheModel {
public:
    // `large`: a cache of more blocks than a 16-bit count could hold (the
    // files then never fill it, but every block sits on its lists).
    explicit CacheModel(uint32_t seed, bool large = false) : rng_(seed), large_(large) {}

    // The sizes go into vesk_ before d4opt_start(), which builds the cache from them. The files
    // are opened after it, and the closing part suspends first, so that the disk can be compared
    // before the files are closed.
    void run()
    {
        ASSERT_TRUE(dir_.ok());
        d4init(&vesk_);
        vesk_.safety = 0;
        f4seam_reset();
        // No check here reads the log of platform calls, so it is switched off for the run.
        f4seam_log_enable(0);
        // A small cache, so that blocks change hands all the time.
        vesk_.mem_size_block = pick({256, 512, 1024});
        vesk_.mem_size_buffer = static_cast<uint16_t>(vesk_.mem_size_block * pick({2, 4, 8}));
        // The picks range from a bound of 256 * 2 * 8 = 4,096 bytes up to 1,024 * 8 * 20 =
        // 163,840. The files grow past the small ones quickly, which forces eviction and write
        // collection.
        vesk_.mem_start_max = static_cast<uint32_t>(vesk_.mem_size_buffer) * pick({8, 12, 20});
        if (large_) {
            vesk_.mem_size_block = 256;
            vesk_.mem_size_buffer = 4096;
            // 10 MB holds 40,960 blocks of 256 bytes. The two buffers' worth that is not used for
            // blocks takes off 32, which still leaves the count above 32,767.
            vesk_.mem_start_max = 10u << 20;
        }
        vesk_.optimize_write = static_cast<int16_t>(pick({-1, 0, 1}));
        ASSERT_EQ(d4opt_start(&vesk_), 0);
        cache_bytes_ = vesk_.opt.num_blocks * vesk_.opt.block_size;
        if (large_) {
            ASSERT_GT(vesk_.opt.num_blocks, 32767u);
        }

        // The vector gets its final size before any file is opened; growing it later would move
        // the FILE4s that the cache points at.
        files_.resize(4);
        const int16_t classes[3] = {1, 2, 3};
        for (int i = 0; i < 3; ++i) {
            Model &m = files_[i];
            m.name = "m" + std::to_string(i) + ".dat";
            m.bytes = random_bytes(static_cast<size_t>(uniform(0, 6000)));
            write_whole_file(m.name, m.bytes);
            ASSERT_EQ(file4open(&m.file, &vesk_, m.name.c_str(), 1), 0);
            ASSERT_EQ(file4optimize(&m.file, 1, classes[i]), 0);
        }
        Model &t = files_[3];
        t.temp = true;
        char *temp_name = temp_name_;
        ASSERT_EQ(file4temp(&t.file, &vesk_, temp_name, 1), 0);
        check_all();

        // An operation that is skipped leaves last_ empty and so stays out of the history, but the
        // checks still run after it.
        for (step_ = 0; step_ < steps && !::testing::Test::HasFatalFailure(); ++step_) {
            last_.clear();
            one_step();
            // An ASSERT_ in a helper returns from that helper alone. Without this test the loop
            // would go on with a model that no longer matches the files.
            if (::testing::Test::HasFailure())
                return;
            check_all();
            if (::testing::Test::HasFailure())
                return;
            if (!last_.empty())
                history_.push_back(last_ + (running() ? "" : " (stopped)"));
        }
        // The end: suspended, every file on the disk as the model says.
        ASSERT_EQ(d4opt_suspend(&vesk_), 0);
        check_disk_all();
        for (Model &m : files_)
            ASSERT_EQ(file4close(&m.file), 0);
        ASSERT_EQ(d4init_undo(&vesk_), 0);
    }

private:
    TempDir dir_;
    MessageCapture capture_;
    VESK4 vesk_;
    std::mt19937 rng_;
    bool large_ = false;
    std::vector<Model> files_;
    char temp_name_[16] = {};
    uint32_t cache_bytes_ = 0;
    int step_ = 0;
    std::string last_;  // the last operation, for failure messages

    // Both ends are included. The standard fixes the numbers of mt19937 but not how the
    // distribution maps them, so a seed repeats a run only with the same standard library.
    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    int pick(std::initializer_list<int> values)
    {
        return *(values.begin() + uniform(0, static_cast<int>(values.size()) - 1));
    }
    // The bytes run from 'A' (65) to 'z' + 9 (131), so none of them is zero, even where a signed
    // char wraps. A gap that must read as zeros can thus not be mistaken for written data.
    std::string random_bytes(size_t n)
    {
        std::string s(n, '\0');
        const char base = static_cast<char>(uniform('A', 'z'));
        for (size_t i = 0; i < n; ++i)
            s[i] = static_cast<char>(base + static_cast<char>(uniform(0, 9)));
        return s;
    }
    bool running() const { return vesk_.opt.num_buffers != 0; }
    // The largest transfer the cache takes wherever it starts in a block.
    int transfer_max() const
    {
        // A transfer that starts on the last byte of a block puts one byte there and needs other
        // blocks for the rest. With 12 blocks of 256 bytes the limit is 3,072 - 256 + 1 = 2,817:
        // one byte plus 11 full blocks, exactly the 12 there are.
        return std::min<int>(5000, static_cast<int>(cache_bytes_ - vesk_.opt.block_size) + 1);
    }
    bool buffered(const Model &m) const
    {
        // The three flags must all be set for a write to wait in the cache: the file is in the
        // cache, it asked for buffering, and buffering is in force.
        return m.file.do_buffer && m.file.write_buffer && m.file.buffer_writes;
    }
    // A position near or past the end, sometimes leaving a gap.
    int32_t position(const Model &m)
    {
        // For a length of 3,000 the cases give 0 to 3,000, exactly 3,000, 1,000 to 3,000, and
        // 3,001 to 8,000. The last one leaves a gap that has to read as zeros; its cap is 40,960.
        const int32_t len = static_cast<int32_t>(m.bytes.size());
        switch (uniform(0, 3)) {
        case 0: return uniform(0, len);
        case 1: return len;
        case 2: return std::max(0, len - uniform(0, 2000));
        default: return std::min(max_len - 8192, len + uniform(1, 5000));
        }
    }
    std::vector<std::string> history_;
    std::string where() const
    {
        // Shows at most the six operations before the current one, since a failure often comes
        // from a block that an earlier step left behind.
        std::string s = "step " + std::to_string(step_) + ": " + last_ + " (before:";
        for (size_t i = history_.size() > 6 ? history_.size() - 6 : 0; i < history_.size(); ++i)
            s += " [" + history_[i] + "]";
        return s + ")";
    }

    void apply_write(Model &m, int32_t pos, const std::string &data)
    {
        // The string is first filled with zeros up to the new end, which gives a gap its expected
        // contents and keeps replace() from throwing on a position past the end.
        if (m.bytes.size() < pos + data.size())
            m.bytes.resize(pos + data.size(), '\0');
        m.bytes.replace(static_cast<size_t>(pos), data.size(), data);
    }

    void one_step()
    {
        Model &m = files_[static_cast<size_t>(uniform(0, 3))];
        const int op = uniform(0, 99);
        if (op < 30) {  // read
            const int32_t pos = position(m);
            // Length 0 is included and must read nothing without raising an error.
            const uint16_t len = static_cast<uint16_t>(uniform(0, transfer_max()));
            last_ = m.name + " read " + std::to_string(pos) + "+" + std::to_string(len);
            std::string got(len, '\0');
            got.resize(file4read(&m.file, pos, got.data(), len));
            // substr() throws when the position is past the end, so that case is answered with an
            // empty string, which is also what the cache must return.
            const std::string want =
                static_cast<size_t>(pos) >= m.bytes.size() ? "" : m.bytes.substr(static_cast<size_t>(pos), len);
            ASSERT_EQ(vesk_.error_code, 0) << where();
            ASSERT_TRUE(got == want) << where() << " got " << got.size() << " bytes, want " << want.size();
        } else if (op < 60) {  // write
            const int32_t pos = position(m);
            // A buffered write has to fit into the cache as a whole. One that is written through
            // does not, so it may be 5,000 bytes long even with a smaller cache.
            const uint16_t len = static_cast<uint16_t>(uniform(1, buffered(m) || !running() ? transfer_max() : 5000));
            const std::string data = random_bytes(len);
            last_ = m.name + " write " + std::to_string(pos) + "+" + std::to_string(len);
            ASSERT_EQ(file4write(&m.file, pos, data.data(), len), 0) << where();
            apply_write(m, pos, data);
        } else if (op < 62) {  // a buffered write larger than the cache
            // The length parameter has 16 bits, so a cache of more than 65,435 bytes cannot be
            // exceeded by one write. The large cache skips this operation for that reason.
            if (!running() || !buffered(m) || cache_bytes_ + 100 > 65535)
                return;
            const uint16_t len = static_cast<uint16_t>(std::min<uint32_t>(cache_bytes_ + 100, 65535));
            last_ = m.name + " write larger than the cache";
            const std::string data = random_bytes(len);
            ASSERT_EQ(file4write(&m.file, 0, data.data(), len), err4write)
                << where() << " len " << len << " cache " << vesk_.opt.num_blocks * vesk_.opt.block_size;
            // The refused write sets the error code, which check_all() requires to be zero. The
            // model stays as it was, so the next check also proves that the refusal changed no
            // byte.
            e4set(&vesk_, 0);
        } else if (op < 70) {  // length change
            // One time in four the length grows by up to 3,000, capped at 40,960; otherwise it is
            // cut to anything from zero to the present length. resize() gives the model zeros on
            // growth, as the file must read.
            const int32_t len = uniform(0, 3) == 0 ? std::min(max_len - 8192, static_cast<int32_t>(m.bytes.size()) + uniform(0, 3000))
                                                   : uniform(0, static_cast<int>(m.bytes.size()));
            last_ = m.name + " length " + std::to_string(len);
            ASSERT_EQ(file4len_set(&m.file, len), 0) << where();
            m.bytes.resize(static_cast<size_t>(len), '\0');
        } else if (op < 78) {  // flush
            last_ = m.name + " flush";
            ASSERT_EQ(file4flush(&m.file), 0) << where();
            check_disk(m);
        } else if (op < 81) {  // a stream writing around the cache
            const int32_t pos = position(m);
            // Up to 3,000 bytes go through a buffer of 2,048, so the longer streams do not fit
            // into it at once. Blocks already cached must show the new bytes afterwards.
            const std::string data = random_bytes(static_cast<size_t>(uniform(1, 3000)));
            last_ = m.name + " stream " + std::to_string(pos) + "+" + std::to_string(data.size());
            FILE4SEQ_WRITE w;
            char buf[2048];
            ASSERT_EQ(file4seq_write_init(&w, &m.file, pos, buf, sizeof buf), 0) << where();
            ASSERT_EQ(file4seq_write(&w, data.data(), static_cast<uint16_t>(data.size())), 0) << where();
            ASSERT_EQ(file4seq_write_flush(&w), 0) << where();
            apply_write(m, pos, data);
        } else if (op < 84) {  // a stream reading around the cache
            // The position may equal the length: substr() then still gives an empty string, and
            // the stream must read nothing.
            const int32_t pos = uniform(0, static_cast<int>(m.bytes.size()));
            last_ = m.name + " stream read " + std::to_string(pos);
            FILE4SEQ_READ r;
            char buf[2048];
            ASSERT_EQ(file4seq_read_init(&r, &m.file, pos, buf, sizeof buf), 0) << where();
            std::string got(3000, '\0');
            got.resize(file4seq_read(&r, got.data(), 3000));
            ASSERT_TRUE(got == m.bytes.substr(static_cast<size_t>(pos), 3000)) << where();
        } else if (op < 89) {  // buffering switched
            const int16_t flag = static_cast<int16_t>(pick({-1, 0, 1}));
            last_ = m.name + " buffering " + std::to_string(flag);
            // The first call changes what the file itself asks for, the second applies only to a
            // file that asked for buffering. Taking either at random reaches the mixed states.
            if (uniform(0, 1) == 0)
                ASSERT_EQ(file4optimize_write(&m.file, flag), 0) << where();
            else
                ASSERT_EQ(file4set_write_opt(&m.file, flag), 0) << where();
            // With buffering off no changed block may stay behind, so the disk must hold the
            // contents at once.
            if (flag == 0 && m.file.file_created)
                check_disk(m);
        } else if (op < 93) {  // robbing order and read-ahead
            // The list includes orders that repeat a class, an unknown digit and no digit at all.
            // None of these settings may alter what a file holds, so the model is not touched. The
            // index range 0 to 6 must follow the number of entries.
            static const char *const orders[] = {"123", "321", "333", "112", "9", "231", ""};
            last_ = "priority";
            opt4set_priority(&vesk_.opt, orders[uniform(0, 6)]);
            vesk_.opt.is_skip = static_cast<char>(uniform(0, 3));
            vesk_.mode = static_cast<uint8_t>(uniform(0, 255));
        } else if (op < 97) {  // suspend
            last_ = "suspend";
            ASSERT_EQ(d4opt_suspend(&vesk_), 0) << where();
            // Suspending comes up 4 times in 100 steps and restarting 3 times, so long stretches
            // run without the cache, straight on the platform files.
            check_disk_all();
        } else {  // restart
            last_ = "restart";
            if (!running()) {
                const int16_t rc = d4opt_start(&vesk_);
                ASSERT_EQ(rc, 0) << where();
                // transfer_max() works from this figure, so it is taken anew with each start.
                cache_bytes_ = vesk_.opt.num_blocks * vesk_.opt.block_size;
            }
        }
    }

    void check_disk(const Model &m)
    {
        // A temporary file that lives in the cache has no platform file to compare yet.
        if (!m.file.file_created)
            return;
        const std::string disk = read_whole_file(m.temp ? temp_name_ : m.name);
        ASSERT_TRUE(disk == m.bytes) << where() << ": " << m.name << " on disk has " << disk.size()
                                     << " bytes, the model " << m.bytes.size();
    }
    void check_disk_all()
    {
        for (const Model &m : files_)
            check_disk(m);
    }

    void check_all()
    {
        ASSERT_EQ(vesk_.error_code, 0) << where();
        for (Model &m : files_)
            ASSERT_EQ(file4len(&m.file), static_cast<int32_t>(m.bytes.size())) << where() << " " << m.name;
        if (!running())
            return;
        // From here on the cache's own structures are inspected, which a read through the file
        // layer could not do: a misplaced block may give no wrong byte until much later.
        const OPT4 &o = vesk_.opt;
        const uint32_t bs = o.block_size;
        // Every block is on one list, or has never been on any (then its
        // entry is still all zero).
        ASSERT_LE(o.fresh_next, o.num_blocks) << where();
        // A block lost from the lists, or counted on two of them, breaks this sum.
        ASSERT_EQ(o.avail.n_link + o.dbf_lru.n_link + o.index_lru.n_link + o.other_lru.n_link,
                  static_cast<int32_t>(o.fresh_next))
            << where();
        for (uint32_t i = o.fresh_next; i < o.num_blocks; ++i)
            ASSERT_TRUE(o.blocks[i].file == nullptr && o.blocks[i].data == nullptr) << where();
        for (uint32_t i = 0; i < o.fresh_next; ++i) {
            const OPT4BLOCK &b = o.blocks[i];
            const char *data = static_cast<const char *>(b.data);
            if (b.file == nullptr) {
                ASSERT_EQ(b.len, 0) << where();
                continue;
            }
            const Model *owner = nullptr;
            for (const Model &m : files_)
                if (&m.file == b.file)
                    owner = &m;
            ASSERT_NE(owner, nullptr) << where();
            ASSERT_EQ(b.pos % static_cast<int32_t>(bs), 0) << where();
            const int64_t len = static_cast<int64_t>(owner->bytes.size()) - b.pos;
            // With 5,000 bytes and blocks of 1,024, the block at 4,096 must have length 904. This
            // check comes before the memcmp() and keeps it inside the model's string.
            ASSERT_EQ(b.len, std::min<int64_t>(len, bs)) << where() << " " << owner->name << " block " << b.pos;
            ASSERT_EQ(std::memcmp(data, owner->bytes.data() + b.pos, b.len), 0)
                << where() << " " << owner->name << " block " << b.pos;
            // The rest of a short block must be zero, because a file that grows later shows these
            // bytes as the gap.
            for (uint32_t j = b.len; j < bs; ++j)
                ASSERT_EQ(data[j], '\0') << where() << " " << owner->name << " block " << b.pos;
            FILE4 *f = b.file;
            // The lookup has to lead back to this very block. A stale hash chain fails here, and
            // so does a second block for the same position, since one lookup returns one block.
            ASSERT_EQ(opt4file_return_block(f, b.pos, opt4file_hash(f, static_cast<uint32_t>(b.pos))), &b)
                << where();
        }
        // Collected bytes have left their blocks but are not yet on the disk, so they are compared
        // with the model directly. The bound on write_cur_pos keeps the memcmp() inside the
        // string.
        if (o.write_block_count != 0) {
            const Model *owner = nullptr;
            for (const Model &m : files_)
                if (&m.file == o.write_file)
                    owner = &m;
            ASSERT_NE(owner, nullptr) << where();
            ASSERT_LE(o.write_cur_pos, owner->bytes.size()) << where();
            ASSERT_EQ(std::memcmp(o.write_buffer, owner->bytes.data() + o.write_start_pos,
                                  o.write_cur_pos - o.write_start_pos),
                      0)
                << where();
        }
    }
};

void run_seed(uint32_t seed, bool large = false)
{
    // The trace puts the seed and the cache size on every failure reported below it.
    SCOPED_TRACE("seed " + std::to_string(seed) + (large ? ", large cache" : ""));
    CacheModel model(seed, large);
    model.run();
    if (::testing::Test::HasFailure())
        std::fprintf(stderr, "block cache model failed with seed %u (Q5_CACHE_SEED=%u reruns it)\n", seed, seed);
}

// Fixed seeds keep the ordinary run repeatable; the sizes of the cache differ from seed to seed.
TEST(CacheModel, Seed1) { run_seed(1); }
TEST(CacheModel, Seed2) { run_seed(2); }
TEST(CacheModel, Seed3) { run_seed(3); }
TEST(CacheModel, Seed4) { run_seed(4); }
TEST(CacheModel, Seed5) { run_seed(5); }
TEST(CacheModel, LargeCacheSeed6) { run_seed(6, true); }
TEST(CacheModel, LargeCacheSeed7) { run_seed(7, true); }

TEST(CacheModel, SeedFromTheEnvironment)
{
    // The seed is read as a decimal number, and text that is no number gives seed 0. The run uses
    // the small, randomly picked sizes.
    const char *env = getenv("Q5_CACHE_SEED");
    if (env == nullptr)
        GTEST_SKIP() << "Q5_CACHE_SEED not set";
    run_seed(static_cast<uint32_t>(strtoul(env, nullptr, 10)));
}

}  // namespace
