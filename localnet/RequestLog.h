#pragma once

#include <QList>
#include <QtGlobal>

// The requests a stand-in was sent, in arrival order, optionally only the newest.
template <typename Request> class RequestLog
{
public:
    void append(const Request& request)
    {
        entries.append(request);
        if (limit > 0 && entries.size() > limit)
            entries.erase(entries.begin(), entries.begin() + (entries.size() - limit));
    }
    const QList<Request>& all() const { return entries; }
    void clear() { entries.clear(); }
    // Keeps only the newest entries (0: all); a long-running stand-in sets one.
    void setLimit(int newest) { limit = qMax(0, newest); }

    template <typename Matches> int count(Matches matches) const
    {
        int n = 0;
        for (const Request& request : entries) {
            if (matches(request))
                ++n;
        }
        return n;
    }

private:
    QList<Request> entries;
    int limit = 0;
};
