// Captures the messages the engine shows, for the duration of a scope.
#pragma once

#include <string>
#include <vector>

#include "d4all.h"

struct q5_message {
    std::string title;
    std::string text;
    uint16_t style;
};

class MessageCapture {
public:
    MessageCapture() : previous_(e4hook_message(&record)) { messages().clear(); }
    ~MessageCapture() { e4hook_message(previous_); }
    MessageCapture(const MessageCapture &) = delete;
    MessageCapture &operator=(const MessageCapture &) = delete;

    static std::vector<q5_message> &messages()
    {
        static std::vector<q5_message> all;
        return all;
    }
    size_t count() const { return messages().size(); }
    const q5_message &last() const { return messages().back(); }
    // Makes the hook report that it could not show the message.
    static bool &refuse()
    {
        static bool flag = false;
        return flag;
    }

private:
    static int16_t record(const char *title, const char *text, uint16_t style)
    {
        messages().push_back({title, text, style});
        return refuse() ? 0 : 1;
    }
    E4MESSAGE_HOOK previous_;
};
