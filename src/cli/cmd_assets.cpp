// The asset register on the command line: assets, the tests filed under them, their trends
// and the workbook of it all.
#include "cli/asset_options.h"
#include "cli/command_line.h"
#include "cli/result_options.h"

#include "analysis/details_file.h"
#include "assets/asset_register.h"
#include "assets/demo_register.h"
#include "assets/register_workbook.h"
#include "assets/table_filing.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

#include <algorithm>
#include <array>
#include <limits>

namespace kx::cli {
namespace {

const QString kDatabase = QStringLiteral("database");

// The options each action takes besides --database.
struct ActionOptions {
    const char* action;
    std::vector<const char*> options;
    int arguments; // after the action
};

const std::vector<const char*> kAssetFields = {
    "name", "kind", "location", "rated-voltage", "thermal-class", "minimum", "pi-minimum", "notes"};

const std::array<ActionOptions, 10> kActions{{
    {"add", kAssetFields, 1},
    {"edit", kAssetFields, 1},
    {"list", {"search", "retired"}, 0},
    {"show", {}, 1},
    {"retire", {}, 1},
    {"file", {"asset", "test", "date", "file-date"}, 1},
    {"import", {"file-date"}, 1},
    {"trend", {"sharp-drop"}, 1},
    {"export", {}, 1},
    {"demo", {}, 0},
}};

QJsonValue optional(const std::optional<double>& v) {
    return v ? QJsonValue(*v) : QJsonValue();
}

QJsonValue dateTimeJson(const std::optional<QDateTime>& t) {
    return t && t->isValid() ? QJsonValue(t->toString(Qt::ISODate)) : QJsonValue();
}

QJsonValue dateJson(const std::optional<QDate>& d) {
    return d ? QJsonValue(d->toString(Qt::ISODate)) : QJsonValue();
}

QJsonObject assetJson(const Asset& a) {
    return {{"tag", a.tag},
            {"name", a.name},
            {"kind", assetKindText(a.kind)},
            {"location", a.location},
            {"ratedVoltage", optional(a.ratedVoltage)},
            {"thermalClass", a.thermalClass},
            {"notes", a.notes},
            {"minimum", minimumOhmsOf(a)},
            {"minimumSet", a.minimumOhms.has_value()},
            {"piMinimum", piMinimumOf(a)},
            {"piMinimumSet", a.piMinimum.has_value()},
            {"retired", a.retired}};
}

QJsonObject filedTestJson(const FiledTest& t) {
    QJsonObject o = insulationResultJson(t.result);
    o.insert(QStringLiteral("id"), t.id);
    o.insert(QStringLiteral("testedAt"), dateTimeJson(t.testedAt));
    o.insert(QStringLiteral("humidity"), t.humidity);
    o.insert(QStringLiteral("operator"), t.operatorName);
    o.insert(QStringLiteral("notes"), t.notes);
    o.insert(QStringLiteral("source"), QDir::toNativeSeparators(t.sourcePath));
    o.insert(QStringLiteral("sourceTest"), t.sourceTest);
    o.insert(QStringLiteral("sourceHash"), t.sourceHash);
    return o;
}

QJsonObject outcomeJson(const FilingOutcome& o) {
    return {{"filed", o.filed}, {"already", o.already}};
}

// Fills the asset's fields the options give; nothing when they are good, else the exit code
// of bad usage (told).
std::optional<int> readAssetFields(const CommandLine& line, Asset& a) {
    std::optional<int> bad;
    auto text = [&](const char* name, QString& field) {
        if (line.isSet(QLatin1String(name)))
            field = line.value(QLatin1String(name)).trimmed();
    };
    text("name", a.name);
    text("location", a.location);
    text("notes", a.notes);
    if (line.isSet(QStringLiteral("kind"))) {
        const std::optional<AssetKind> kind = assetKindFromText(line.value(QStringLiteral("kind")));
        if (!kind)
            return line.usageError(QStringLiteral("--kind is old-winding, form-wound, "
                                                  "random-wound, cable or other, not '%1'")
                                       .arg(line.value(QStringLiteral("kind"))));
        a.kind = *kind;
    }
    if (line.isSet(QStringLiteral("thermal-class"))) {
        const QString c = line.value(QStringLiteral("thermal-class")).trimmed().toUpper();
        if (!c.isEmpty() && !QStringList{"A", "B", "F", "H"}.contains(c))
            return line.usageError(
                QStringLiteral("--thermal-class is A, B, F or H, not '%1'").arg(c));
        a.thermalClass = c;
    }
    // "default" gives a minimum back to the kind's or the class's default.
    auto isDefault = [&](const char* name) {
        return line.value(QLatin1String(name)).trimmed() == QLatin1String("default");
    };
    if (line.isSet(QStringLiteral("rated-voltage")))
        a.ratedVoltage = decimalOption(line, QStringLiteral("rated-voltage"), 0, 1e6, true,
                                       QStringLiteral("above 0 and at most 1000000"), bad);
    if (line.isSet(QStringLiteral("minimum"))) {
        if (isDefault("minimum"))
            a.minimumOhms.reset();
        else if (const auto m =
                     decimalOption(line, QStringLiteral("minimum"), 0, kMaxMinimumOhms / 1e6, true,
                                   QStringLiteral("above 0 and at most 10000000, or "
                                                  "'default'"),
                                   bad))
            a.minimumOhms = *m * 1e6;
    }
    if (line.isSet(QStringLiteral("pi-minimum"))) {
        if (isDefault("pi-minimum"))
            a.piMinimum.reset();
        else
            a.piMinimum =
                decimalOption(line, QStringLiteral("pi-minimum"), 0, kMaxPiMinimum, true,
                              QStringLiteral("above 0 and at most 100, or 'default'"), bad);
    }
    return bad;
}

// The asset of that tag, or the exit code after telling why there is none.
std::optional<Asset> existingAsset(AssetRegister& reg, const QString& tag, int& code) {
    Result<std::optional<Asset>> found = reg.asset(tag);
    if (!found) {
        printError(found.error());
        code = 1;
        return std::nullopt;
    }
    if (!found.value()) {
        printError(QStringLiteral("There is no asset '%1' in %2; add it with 'kxlink-cli assets "
                                  "add'.")
                       .arg(tag, reg.location().shown()));
        code = 1;
    }
    return found.take();
}

// A table's tests ready to file, with what their reading had to say told on stderr; none
// (and `why`) when they cannot be filed as they are.
std::optional<TableTests> testsToFile(const QString& path, std::optional<int> test,
                                      std::optional<QDate> date, bool fileDate, QString& why) {
    Result<TableTests> read = tableTestsToFile(path, test, date);
    if (!read) {
        why = read.error();
        return std::nullopt;
    }
    for (const QString& note : read.value().notes)
        printError(note);
    if (read.value().dateSource == TestDateSource::FileDate && !read.value().tests.empty()) {
        const QString changed = QFileInfo(path).lastModified().date().toString(Qt::ISODate);
        if (!fileDate) {
            why = QStringLiteral("%1 does not say when its recording began: give the day with "
                                 "--date YYYY-MM-DD, or --file-date to date its tests by the "
                                 "file's last change (%2)")
                      .arg(QDir::toNativeSeparators(path), changed);
            return std::nullopt;
        }
        printError(QStringLiteral("%1: tests dated by the file's last change, %2")
                       .arg(QDir::toNativeSeparators(path), changed));
    }
    return read.take();
}

int fileTable(AssetRegister& reg, const CommandLine& line, const QString& path) {
    if (!line.isSet(QStringLiteral("asset")))
        return line.usageError(QStringLiteral("file needs --asset TAG"));
    std::optional<int> bad;
    const std::optional<qint64> test =
        line.number(QStringLiteral("test"), 1, std::numeric_limits<int>::max(), bad);
    if (bad)
        return *bad;
    std::optional<QDate> date;
    if (line.isSet(QStringLiteral("date"))) {
        date = QDate::fromString(line.value(QStringLiteral("date")).trimmed(), Qt::ISODate);
        if (!date->isValid())
            return line.usageError(QStringLiteral("--date needs a day YYYY-MM-DD, not '%1'")
                                       .arg(line.value(QStringLiteral("date"))));
    }
    const QString tag = line.value(QStringLiteral("asset")).trimmed();
    int code = 0;
    if (!existingAsset(reg, tag, code))
        return code;
    QString why;
    const std::optional<TableTests> tests =
        testsToFile(path, test ? std::optional<int>(static_cast<int>(*test)) : std::nullopt, date,
                    line.isSet(QStringLiteral("file-date")), why);
    if (!tests) {
        printError(why);
        return 1;
    }
    if (!tests->detailsAsset.isEmpty() && tests->detailsAsset != tag)
        printError(QStringLiteral("%1: its details name the asset '%2'; filed under '%3' as asked")
                       .arg(QDir::toNativeSeparators(path), tests->detailsAsset, tag));
    const Result<FilingOutcome> filed = reg.fileTests(tag, tests->tests);
    if (!filed) {
        printError(filed.error());
        return 1;
    }
    printJson(outcomeJson(filed.value()));
    return 0;
}

// Every table under the folder whose details name an asset, each filed in one transaction:
// a run cut short leaves whole tables filed, and running it again files the rest.
int importFolder(AssetRegister& reg, const QString& folder, bool fileDate) {
    const Result<QStringList> tables = tablesNamingAnAsset(folder);
    if (!tables) {
        printError(tables.error());
        return 1;
    }
    FilingOutcome total;
    int skipped = 0;
    int created = 0;
    const qsizetype n = tables.value().size();
    for (qsizetype i = 0; i < n; ++i) {
        const QString& path = tables.value().at(i);
        const QString shown = QDir::toNativeSeparators(path);
        const QString step = QStringLiteral("[%1/%2] ").arg(i + 1).arg(n);
        QString why;
        const std::optional<TableTests> tests = testsToFile(path, {}, {}, fileDate, why);
        if (!tests) {
            ++skipped;
            printError(step + QStringLiteral("skipped: ") + why);
            continue;
        }
        const QString& tag = tests->detailsAsset;
        Result<std::optional<Asset>> found = reg.asset(tag);
        if (!found) {
            printError(found.error());
            return 1;
        }
        if (!found.value()) {
            Asset a;
            a.tag = tag;
            a.name = tag;
            a.location = tests->detailsLocation;
            a.kind = AssetKind::Other;
            if (const Result<Asset> added = reg.addAsset(a); !added) {
                printError(added.error());
                return 1;
            }
            ++created;
            printError(step + QStringLiteral("new asset '%1' (kind other; set its kind and "
                                             "minimum with 'kxlink-cli assets edit')")
                                  .arg(tag));
        }
        const Result<FilingOutcome> filed = reg.fileTests(tag, tests->tests);
        if (!filed) {
            // A table the register refuses (a retired asset) is skipped; the database's own
            // failures end the import, as every later table would meet them too.
            if (found.value() && found.value()->retired) {
                ++skipped;
                printError(step + QStringLiteral("skipped %1: ").arg(shown) + filed.error());
                continue;
            }
            printError(filed.error());
            return 1;
        }
        total.filed += filed.value().filed;
        total.already += filed.value().already;
        printError(step + QStringLiteral("%1: %2 filed, %3 already under '%4'")
                              .arg(shown)
                              .arg(filed.value().filed)
                              .arg(filed.value().already)
                              .arg(tag));
    }
    QJsonObject summary = outcomeJson(total);
    summary.insert(QStringLiteral("tables"), n);
    summary.insert(QStringLiteral("skipped"), skipped);
    summary.insert(QStringLiteral("assetsAdded"), created);
    printJson(summary);
    return 0;
}

int trend(AssetRegister& reg, const QString& tag, const TrendSettings& settings) {
    int code = 0;
    if (!existingAsset(reg, tag, code))
        return code;
    const Result<Trend> t = reg.trend(tag, settings);
    if (!t) {
        printError(t.error());
        return 1;
    }
    for (const TrendPoint& p : t.value().points) {
        if (outputFailed())
            break;
        printJson({{"testId", p.testId},
                   {"date", dateTimeJson(p.testedAt)},
                   {"r60Corrected40", optional(p.r60Corrected40)},
                   {"pi", optional(p.pi)},
                   {"verdict", verdictText(p.verdict)},
                   {"sharpDrop", p.sharpDrop}});
    }
    printJson({{"points", static_cast<qint64>(t.value().points.size())},
               {"slopePerYear", optional(t.value().slopePerYear)},
               {"crossing", dateJson(t.value().crossing)},
               {"minimum", t.value().minimumOhms},
               {"piMinimum", t.value().piMinimum}});
    return 0;
}

int list(AssetRegister& reg, const CommandLine& line) {
    AssetFilter filter;
    filter.text = line.value(QStringLiteral("search"));
    filter.includeRetired = line.isSet(QStringLiteral("retired"));
    const Result<std::vector<AssetSummary>> assets = reg.list(filter);
    if (!assets) {
        printError(assets.error());
        return 1;
    }
    for (const AssetSummary& s : assets.value()) {
        if (outputFailed())
            break;
        printJson({{"tag", s.asset.tag},
                   {"name", s.asset.name},
                   {"kind", assetKindText(s.asset.kind)},
                   {"location", s.asset.location},
                   {"tests", s.tests},
                   {"lastTest", dateTimeJson(s.lastTest)},
                   {"lastVerdict",
                    s.lastVerdict ? QJsonValue(verdictText(*s.lastVerdict)) : QJsonValue()},
                   {"slopePerYear", optional(s.slopePerYear)},
                   {"crossing", dateJson(s.crossing)},
                   {"retired", s.asset.retired}});
    }
    return 0;
}

int addOrEdit(AssetRegister& reg, const CommandLine& line, const QString& tag, bool adding) {
    Asset a;
    if (adding) {
        a.tag = tag;
    } else {
        int code = 0;
        std::optional<Asset> found = existingAsset(reg, tag, code);
        if (!found)
            return code;
        a = *found;
    }
    if (const std::optional<int> bad = readAssetFields(line, a))
        return *bad;
    if (adding) {
        const Result<Asset> added = reg.addAsset(a);
        if (!added) {
            printError(added.error());
            return 1;
        }
        printJson(assetJson(added.value()));
        return 0;
    }
    if (const Status s = reg.editAsset(a); !s) {
        printError(s.error());
        return 1;
    }
    printJson(assetJson(a));
    return 0;
}

int show(AssetRegister& reg, const QString& tag) {
    int code = 0;
    const std::optional<Asset> a = existingAsset(reg, tag, code);
    if (!a)
        return code;
    const Result<std::vector<FiledTest>> tests = reg.tests(tag);
    if (!tests) {
        printError(tests.error());
        return 1;
    }
    QJsonObject head = assetJson(*a);
    head.insert(QStringLiteral("tests"), static_cast<qint64>(tests.value().size()));
    printJson(head);
    for (const FiledTest& t : tests.value()) {
        if (outputFailed())
            break;
        printJson(filedTestJson(t));
    }
    return 0;
}

int exportWorkbook(AssetRegister& reg, const CommandLine& line, const QString& out) {
    if (QFileInfo(out).suffix().compare(QLatin1String("xlsx"), Qt::CaseInsensitive) != 0)
        return line.usageError(QStringLiteral("export writes a workbook: a name ending in .xlsx"));
    const Result<RegisterWorkbookCounts> saved = saveRegisterXlsx(reg, out);
    if (!saved) {
        printError(saved.error());
        return 1;
    }
    printJson({{"assets", saved.value().assets},
               {"tests", saved.value().tests},
               {"path", QDir::toNativeSeparators(QFileInfo(out).absoluteFilePath())}});
    return 0;
}

} // namespace

void addDatabaseOption(CommandLine& line) {
    line.option(kDatabase, QStringLiteral("URL"),
                QStringLiteral("The register: sqlite:PATH, postgresql://USER@/DBNAME?host="
                               "/socket/folder or postgresql://USER:PASSWORD@HOST:PORT/DBNAME. "
                               "The user's own assets.sqlite by default."));
}

Result<std::unique_ptr<AssetRegister>> openRegisterOf(const CommandLine& line,
                                                      std::optional<int>& bad,
                                                      const DatabaseLocation& byDefault) {
    DatabaseLocation location = byDefault;
    if (line.isSet(kDatabase)) {
        const Result<DatabaseLocation> parsed = parseDatabaseUrl(line.value(kDatabase));
        if (!parsed) {
            bad = line.usageError(parsed.error());
            return fail(parsed.error());
        }
        location = parsed.value();
    }
    Result<std::unique_ptr<AssetRegister>> reg = AssetRegister::open(location);
    if (reg && reg.value()->readOnly())
        printError(reg.value()->readOnlyReason());
    return reg;
}

int runAssets(const QStringList& args) {
    CommandLine line("assets");
    addDatabaseOption(line);
    line.option(QStringLiteral("name"), QStringLiteral("N"),
                QStringLiteral("add, edit: its name."));
    line.option(QStringLiteral("kind"), QStringLiteral("K"),
                QStringLiteral("add, edit: old-winding, form-wound, random-wound, cable or other "
                               "(the default); it gives the default minimum."));
    line.option(QStringLiteral("location"), QStringLiteral("L"),
                QStringLiteral("add, edit: where it is."));
    line.option(QStringLiteral("rated-voltage"), QStringLiteral("V"),
                QStringLiteral("add, edit: its rated voltage in volts."));
    line.option(QStringLiteral("thermal-class"), QStringLiteral("A|B|F|H"),
                QStringLiteral("add, edit: its insulation's thermal class (PI minimum 1.5 for A, "
                               "else 2.0)."));
    line.option(QStringLiteral("minimum"), QStringLiteral("MOHM"),
                QStringLiteral("add, edit: its lowest passing 1-minute resistance at 40 \u00B0C "
                               "in M\u03A9, in place of its kind's; 'default' gives it back."));
    line.option(QStringLiteral("pi-minimum"), QStringLiteral("X"),
                QStringLiteral("add, edit: its lowest passing PI, in place of its class's; "
                               "'default' gives it back."));
    line.option(QStringLiteral("notes"), QStringLiteral("TEXT"),
                QStringLiteral("add, edit: notes."));
    line.option(QStringLiteral("search"), QStringLiteral("TEXT"),
                QStringLiteral("list: only assets with the text in tag, name, location or kind."));
    line.flag(QStringLiteral("retired"), QStringLiteral("list: retired assets too."));
    line.option(QStringLiteral("asset"), QStringLiteral("TAG"),
                QStringLiteral("file: the asset to file the tests under."));
    line.option(QStringLiteral("test"), QStringLiteral("N"),
                QStringLiteral("file: only test N (1, 2, ...) of the table."));
    line.option(QStringLiteral("date"), QStringLiteral("YYYY-MM-DD"),
                QStringLiteral("file: the day the recording began, for a table whose details do "
                               "not keep it (or in place of theirs)."));
    line.flag(QStringLiteral("file-date"),
              QStringLiteral("file, import: date the tests of a table that does not keep its "
                             "recording's beginning by the file's last change, rather than "
                             "refusing it."));
    line.option(QStringLiteral("sharp-drop"), QStringLiteral("RATIO"),
                QStringLiteral("trend: mark a test whose corrected R60 is below this share of "
                               "the test before (0.5, half, unless given)."));
    line.positional(
        QStringLiteral("ACTION"),
        QStringLiteral("add, edit, list, show, retire, file, import, trend, export, or demo "
                       "(fills the demo's own register)."));
    line.positional(QStringLiteral("ARG"),
                    QStringLiteral("The asset's TAG, the table FILE.db, the FOLDER to import or "
                                   "the workbook OUT.xlsx."),
                    true);
    if (const std::optional<int> done = line.parse(args))
        return *done;
    const QString action = line.positional().at(0);
    const auto it = std::find_if(kActions.begin(), kActions.end(), [&](const ActionOptions& a) {
        return action == QLatin1String(a.action);
    });
    if (it == kActions.end())
        return line.usageError(QStringLiteral("unknown action '%1'").arg(action));
    if (line.positional().size() != 1 + it->arguments)
        return line.usageError(it->arguments ? QStringLiteral("%1 needs one argument").arg(action)
                                             : QStringLiteral("%1 takes no argument").arg(action));
    // Each option belongs to some actions; anywhere else it is a mistake worth telling.
    for (const char* name :
         {"name", "kind", "location", "rated-voltage", "thermal-class", "minimum", "pi-minimum",
          "notes", "search", "retired", "asset", "test", "date", "file-date", "sharp-drop"}) {
        if (line.isSet(QLatin1String(name)) &&
            std::none_of(it->options.begin(), it->options.end(),
                         [&](const char* o) { return qstrcmp(o, name) == 0; }))
            return line.usageError(
                QStringLiteral("%1 does not take --%2").arg(action, QLatin1String(name)));
    }
    const QString arg = line.positional().value(1);
    if (it->arguments && arg.trimmed().isEmpty())
        return line.usageError(QStringLiteral("%1 needs a non-empty argument").arg(action));

    std::optional<int> bad;
    TrendSettings trendSettings;
    if (const std::optional<double> ratio =
            decimalOption(line, QStringLiteral("sharp-drop"), 0, 1, true,
                          QStringLiteral("above 0 and at most 1"), bad))
        trendSettings.sharpDropRatio = *ratio;
    if (bad)
        return *bad;
    // The demo's register lies in a folder of its own unless --database names another.
    const bool demo = action == QLatin1String("demo");
    Result<std::unique_ptr<AssetRegister>> opened =
        openRegisterOf(line, bad, demo ? demoDatabaseLocation() : defaultDatabaseLocation());
    if (bad)
        return *bad;
    if (!opened) {
        printError(opened.error());
        return 1;
    }
    AssetRegister& reg = *opened.value();
    const QString tag = arg.trimmed();
    if (action == QLatin1String("add") || action == QLatin1String("edit"))
        return addOrEdit(reg, line, tag, action == QLatin1String("add"));
    if (action == QLatin1String("list"))
        return list(reg, line);
    if (action == QLatin1String("show"))
        return show(reg, tag);
    if (action == QLatin1String("retire")) {
        if (const Status s = reg.retireAsset(tag); !s) {
            printError(s.error());
            return 1;
        }
        printJson({{"retired", tag}});
        return 0;
    }
    if (action == QLatin1String("file"))
        return fileTable(reg, line, arg);
    if (action == QLatin1String("import"))
        return importFolder(reg, arg, line.isSet(QStringLiteral("file-date")));
    if (action == QLatin1String("trend"))
        return trend(reg, tag, trendSettings);
    if (demo) {
        if (const Status s = fillDemoRegister(reg); !s) {
            printError(s.error());
            return 1;
        }
        printJson({{"database", reg.location().shown()}});
        return 0;
    }
    return exportWorkbook(reg, line, arg);
}

} // namespace kx::cli
