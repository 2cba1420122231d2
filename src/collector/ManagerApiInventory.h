#pragma once

#include <QJsonObject>

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>
#include <QUrl>
#include <optional>

// Counts what a manager holds through get-resources-by-criterion (POST, a
// criterion object as the JSON body, the paging options as query
// parameters), one page at a time, keeping counts only: memory stays the
// same whether the server holds ten resources or ten million.
//
// The paging follows the client library published with the documents
// (lib/workflow.py): "All query APIs have default result limit of 1000 items",
// options "skip", "limit" and "sort-by" as query parameters, the next page at
// skip + limit, the end at a page shorter than the limit. The documents
// themselves (2020.2, 2023.2) name neither the options nor the default.
class ManagerApiInventory {
  public:
    struct Limits {
        // The documented default page; asked for explicitly all the same.
        int pageSize = 1000;
        // A careful client's guard against a server that never ends its
        // answer (a skip it ignores in some other way than repeating a page):
        // no real manager holds this many resources.
        qint64 maxResources = 5'000'000;
        // Distinct server module ids kept; more are counted, not kept.
        int maxModules = 256;
        // Distinct resource types kept; the rest are counted as "other".
        int maxTypes = 32;
        // A page's JSON larger than this is refused.
        qsizetype maxPageBytes = qsizetype{8} * 1024 * 1024;
    };

    struct PageRequest {
        QUrl url; // .../management/client/get-resources-by-criterion?sort-by=id&skip=..&limit=..
        QByteArray body; // the criterion, application/json
    };

    enum State { Paging, Done, Failed };

    // Every resource has a non-empty id, and the documents give no criterion
    // that matches all: "id not equal to the empty string" is one, built
    // from the documented $ne operator and the Resource schema's id.
    static constexpr char criterion[] = R"({"$ne":{"id":""}})";

    explicit ManagerApiInventory(const QUrl& managerBase);
    ManagerApiInventory(const QUrl& managerBase, const Limits& limits);

    // The request for the next page; none once Done or Failed.
    std::optional<PageRequest> nextRequest() const;
    // Takes the 200 answer to the request of nextRequest().
    State consume(const QByteArray& page);

    State state() const { return state_; }
    // Why the count stopped short (Failed), one line for a finding.
    const QString& finding() const { return finding_; }

    int pageSize() const { return limits_.pageSize; }
    qint64 total() const { return total_; }
    int pages() const { return pages_; }
    // Resources by the "type" each carries ("resourceGroup", "blob", "user",
    // "project", ... whatever the server holds; "" when a resource has none;
    // "other" past Limits::maxTypes distinct types).
    const QMap<QString, qint64>& countsByType() const { return countsByType_; }
    // The newest $modifiedDate (milliseconds since 1970), none when no
    // resource carried one.
    std::optional<qint64> newestModifiedMs() const { return newestModified_; }
    // The server modules the resources name by modelServerId.
    const QSet<QString>& moduleIds() const { return moduleIds_; }
    // Whether more distinct module ids were seen than are kept.
    bool modulesTruncated() const { return modulesTruncated_; }

  private:
    State fail(const QString& finding);
    void count(const QJsonObject& resource);

    QUrl managerBase_;
    Limits limits_;
    State state_ = Paging;
    QString finding_;
    qint64 skip_ = 0;
    qint64 total_ = 0;
    int pages_ = 0;
    // A digest of the ids of the last full page: a server that ignores skip
    // answers the same page again, which would count for ever.
    QByteArray lastPageDigest_;
    QMap<QString, qint64> countsByType_;
    std::optional<qint64> newestModified_;
    QSet<QString> moduleIds_;
    bool modulesTruncated_ = false;
};
