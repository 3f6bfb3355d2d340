#pragma once

#include "localnet/LoopbackHttpServer.h"

#include <QList>
#include <QString>

#include <functional>

// Answers a test put in place of a stand-in's own, each for a key (a method,
// a path; empty: every request) and for a number of requests (-1: until
// cleared). Scripts of one key are used in the order they were added, and
// keyed scripts come before the catch-all ones.
template <typename Request> class ScriptedAnswers
{
public:
    using Response = LoopbackHttpServer::Response;
    using Script = std::function<Response(const Request&)>;

    void add(const QString& key, const Script& answer, int times)
    {
        if (times != 0)
            entries.append(Entry{key, answer, times});
    }
    void addFixed(const QString& key, const Response& response, int times)
    {
        add(
            key, [response](const Request&) { return response; }, times);
    }
    void clear() { entries.clear(); }

    // Uses up one answer for the request, if a script has one.
    bool take(const QString& key, const Request& request, Response* response)
    {
        for (const bool catchAll : {false, true}) {
            for (int i = 0; i < entries.size(); ++i) {
                Entry& entry = entries[i];
                if (catchAll ? !entry.key.isEmpty() : entry.key != key || key.isEmpty())
                    continue;
                const Script answerWith = entry.answer;
                if (entry.remaining > 0 && --entry.remaining == 0)
                    entries.removeAt(i);
                *response = answerWith(request);
                return true;
            }
        }
        return false;
    }

private:
    struct Entry
    {
        QString key;
        Script answer;
        int remaining = -1;
    };
    QList<Entry> entries;
};
