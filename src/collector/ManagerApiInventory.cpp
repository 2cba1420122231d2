#include "collector/ManagerApiInventory.h"

#include "collector/ManagerApi.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

// Type names and module ids are short words and UUIDs: anything longer or
// with control characters is not kept as a name.
bool isShortName(const QString& text, qsizetype maxLength) {
    if (text.size() > maxLength)
        return false;
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return false;
    return true;
}

} // namespace

ManagerApiInventory::ManagerApiInventory(const QUrl& managerBase)
    : ManagerApiInventory(managerBase, Limits()) {}

ManagerApiInventory::ManagerApiInventory(const QUrl& managerBase, const Limits& limits)
    : managerBase_(managerBase), limits_(limits) {}

std::optional<ManagerApiInventory::PageRequest> ManagerApiInventory::nextRequest() const {
    if (state_ != Paging)
        return std::nullopt;
    PageRequest request;
    request.url = ManagerApi::endpoint(managerBase_, QStringLiteral("get-resources-by-criterion"));
    // Sorted by id, which is unique, so that skip pages neither repeat nor
    // miss a resource when names tie (the client library sorts by name, but
    // within one folder, where names are unique).
    request.url.setQuery(
        QStringLiteral("sort-by=id&skip=%1&limit=%2").arg(skip_).arg(limits_.pageSize));
    request.body = QByteArray(criterion);
    return request;
}

ManagerApiInventory::State ManagerApiInventory::fail(const QString& finding) {
    state_ = Failed;
    finding_ = finding;
    return state_;
}

ManagerApiInventory::State ManagerApiInventory::consume(const QByteArray& page) {
    if (state_ != Paging)
        return state_;
    const QString where = QStringLiteral("page %1 of get-resources-by-criterion").arg(pages_ + 1);
    if (page.size() > limits_.maxPageBytes)
        return fail(
            QStringLiteral("%1 is larger than %2 KiB").arg(where).arg(limits_.maxPageBytes / 1024));
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(page, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(QStringLiteral("%1 is not JSON (%2 at byte %3)")
                        .arg(where, parseError.errorString())
                        .arg(parseError.offset));
    if (!doc.isArray())
        return fail(QStringLiteral("%1 is not a JSON array of resources").arg(where));
    const QJsonArray resources = doc.array();

    // Checked whole before anything is counted, so that a bad page adds nothing.
    QCryptographicHash digest(QCryptographicHash::Sha256);
    for (const QJsonValueConstRef value : resources) {
        const QJsonObject resource = value.toObject();
        const QJsonValue id = resource.value(QLatin1String("id"));
        if (!value.isObject() || !id.isString() || id.toString().isEmpty())
            return fail(
                QStringLiteral("%1 holds an item that is not a resource with an id").arg(where));
        digest.addData(id.toString().toUtf8());
        digest.addData(QByteArrayView("\n"));
    }
    const QByteArray pageDigest = digest.result();
    if (!resources.isEmpty() && pageDigest == lastPageDigest_)
        return fail(QStringLiteral("%1 repeats the page before it: the server ignores skip, "
                                   "counting stopped at %2 resources")
                        .arg(where)
                        .arg(total_));
    lastPageDigest_ = pageDigest;
    ++pages_;

    for (const QJsonValueConstRef value : resources)
        count(value.toObject());
    total_ += resources.size();
    if (total_ > limits_.maxResources)
        return fail(QStringLiteral("the server listed more than %1 resources: counting stopped")
                        .arg(limits_.maxResources));
    // A short page is the last; so is a longer one than asked for, from a
    // server that ignores the limit (its skip cannot be trusted either).
    if (resources.size() != limits_.pageSize) {
        state_ = Done;
        return state_;
    }
    skip_ += limits_.pageSize;
    return state_;
}

// Adds one resource of a page that was checked whole.
void ManagerApiInventory::count(const QJsonObject& resource) {
    QString type = resource.value(QLatin1String("type")).toString();
    if (!isShortName(type, 64))
        type = QStringLiteral("other");
    if (!countsByType_.contains(type) && countsByType_.size() >= limits_.maxTypes)
        type = QStringLiteral("other");
    ++countsByType_[type];

    // $modifiedDate: "The timestamp of the last modification", an integer
    // in milliseconds in the documents' example (1585303324545).
    const QJsonValue modified = resource.value(QLatin1String("$modifiedDate"));
    // A value no clock gives (negative, past the year 33658) is passed over.
    if (const double raw = modified.toDouble(); modified.isDouble() && raw >= 0 && raw < 1e15) {
        const qint64 ms = qint64(raw);
        if (!newestModified_ || ms > *newestModified_)
            newestModified_ = ms;
    }

    // modelServerId: "The ID of the host server".
    const QString module = resource.value(QLatin1String("modelServerId")).toString();
    if (!module.isEmpty() && isShortName(module, 64) && !moduleIds_.contains(module)) {
        if (moduleIds_.size() < limits_.maxModules)
            moduleIds_.insert(module);
        else
            modulesTruncated_ = true;
    }
}
