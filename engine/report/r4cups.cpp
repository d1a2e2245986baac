// Printing to a CUPS queue. The job is drawn as a PDF into a temporary file
// and handed to the queue when the document ends; the file is removed
// afterwards, whether the queue took it or not. Without CUPS (the library
// built with Q5_CUPS off) a queue name is refused with the reason.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>

#include "r4surface.h"
#include "u4path.h"

#ifdef Q5_WITH_CUPS
#include <cups/cups.h>

namespace {

// A PDF job whose finished file goes to a queue.
class cups4job final : public surface4 {
public:
    // A job dropped before end_doc or abort_doc is aborted here, which removes its temporary file.
    // This also runs after a failed open(), when pdf_ may still be null.
    ~cups4job() override
    {
        if (!ended_)
            abort_doc();
        delete pdf_;
    }

    // The queue ("name" or "name/instance") must exist; the PDF is made in
    // the temporary folder.
    bool open(const char *queue, std::string *why)
    {
        const size_t n = strlen(queue);
        // A name of 255 bytes still fits with its terminator; 256 is refused.
        if (n >= sizeof queue_) {
            if (why != nullptr)
                *why = "the printer name is too long";
            return false;
        }
        memcpy(queue_, queue, n + 1);
        // The name is split in place: "laser/draft" leaves "laser" in queue_ and instance_
        // pointing at "draft" in the same buffer.
        char *slash = strchr(queue_, '/');
        if (slash != nullptr)
            *slash = '\0';
        instance_ = slash != nullptr ? slash + 1 : nullptr;
        // The queue is looked up before any file is made, so a wrong name leaves nothing to
        // remove.
        cups_dest_t *dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue_, instance_);
        if (dest == nullptr) {
            if (why != nullptr)
                *why = std::string("no printer queue ") + queue + " (" + cupsLastErrorString() + ")";
            return false;
        }
        cupsFreeDests(1, dest);

        const char *tmp = getenv("TMPDIR");
        if (tmp == nullptr || tmp[0] == '\0')
            tmp = "/tmp";
        // snprintf returns the length it wanted to write, so a result equal to the buffer size
        // already means a cut-off path. Emptying file_ keeps abort_doc from unlinking that wrong
        // name.
        if (snprintf(file_, sizeof file_, "%s/q5print-XXXXXX.pdf", tmp) >= static_cast<int>(sizeof file_)) {
            if (why != nullptr)
                *why = "the temporary folder's name is too long";
            file_[0] = '\0';
            return false;
        }
        // The 4 is the length of ".pdf", which follows the six X's that mkstemps replaces in
        // file_.
        const int fd = mkstemps(file_, 4);
        if (fd < 0) {
            if (why != nullptr)
                *why = std::string("cannot make a temporary file in ") + tmp + ": " + strerror(errno);
            file_[0] = '\0';
            return false;
        }
        close(fd);
        pdf_ = surface4pdf(file_, why);
        // The temporary file already exists at this point, so a failure has to remove it.
        if (pdf_ == nullptr) {
            unlink(file_);
            file_[0] = '\0';
            return false;
        }
        // Callers read these as plain fields of the surface, not through methods, so the PDF's
        // values must be copied into this object.
        dpi_x = pdf_->dpi_x;
        dpi_y = pdf_->dpi_y;
        page_width = pdf_->page_width;
        page_height = pdf_->page_height;
        page_height_mm = pdf_->page_height_mm;
        draws_colour = pdf_->draws_colour;
        return true;
    }

    int16_t start_doc(const char *doc_name) override
    {
        title_.clear();
        // At most 200 bytes of the name are read. If title_ stays empty, end_doc names the job
        // "report".
        if (doc_name != nullptr)
            charset4utf8(doc_name, strnlen(doc_name, 200), false, &title_);
        return pdf_->start_doc(doc_name);
    }

    int16_t end_page() override { return pdf_->end_page(); }

    // Works once: a second call, or one after abort_doc, returns -1.
    int16_t end_doc() override
    {
        if (ended_)
            return -1;
        ended_ = true;
        int16_t rc = pdf_->end_doc();
        // The PDF must be ended first, as the file is complete only then. cupsPrintFile2 returns
        // the job number, or 0 on failure, and has passed the data on by the time it returns, so
        // the file can go.
        if (rc == 0 && cupsPrintFile2(CUPS_HTTP_DEFAULT, queue_, file_, title_.empty() ? "report" : title_.c_str(),
                                      0, nullptr) == 0)
            rc = -1;
        unlink(file_);
        return rc;
    }

    void abort_doc() override
    {
        if (ended_)
            return;
        ended_ = true;
        if (pdf_ != nullptr)
            pdf_->abort_doc();
        if (file_[0] != '\0')
            unlink(file_);
    }

    int16_t metrics(const STYLE4 *style, TEXTMETRIC4 *tm) override { return pdf_->metrics(style, tm); }
    int32_t text_width(const STYLE4 *style, const char *text, int32_t len) override
    {
        return pdf_->text_width(style, text, len);
    }
    int16_t draw_text(const STYLE4 *style, int32_t x, int32_t y, const char *text, int32_t len,
                      uint32_t colour) override
    {
        return pdf_->draw_text(style, x, y, text, len, colour);
    }

private:
    // Owned here. The drawing methods use it unchecked, so they need a successful open().
    surface4   *pdf_ = nullptr;
    char        queue_[256];
    const char *instance_ = nullptr;
    // Empty means there is no temporary file to remove.
    char        file_[U4PATH_MAX] = "";
    std::string title_;
    bool        ended_ = false;
};

}  // namespace

surface4 *surface4cups(const char *queue, std::string *why)
{
    if (queue == nullptr || queue[0] == '\0') {
        if (why != nullptr)
            *why = "no printer name";
        return nullptr;
    }
    auto *job = new (std::nothrow) cups4job;
    if (job == nullptr)
        return nullptr;
    if (!job->open(queue, why)) {
        delete job;
        return nullptr;
    }
    return job;
}

#else

// The signature matches the CUPS build, so surface4for_printer needs no condition of its own.
surface4 *surface4cups(const char *queue, std::string *why)
{
    if (why != nullptr)
        *why = std::string("printing to ") + (queue != nullptr ? queue : "a queue") +
               " is not available: the library is built without CUPS";
    return nullptr;
}

#endif
