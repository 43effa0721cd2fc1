// Room assets: the asset register (assets, their minimums, the tests filed under them and
// their readings) on a SQL database through Qt SQL, SQLite by default and PostgreSQL for a
// team; the trend of each asset; filing the tests of a readings table. Uses the rooms up to
// exports; ui/ the Assets window and an asset's page.
#pragma once

#include "analysis/insulation_analyser.h"
#include "common/result.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace kx {

// Where a register lives, from the text a user gives (--database, the window's settings):
//   sqlite:PATH                                       a file (created when missing)
//   postgresql://USER@/DBNAME?host=/socket/folder     a server on a Unix socket
//   postgresql://USER:PASSWORD@HOST:PORT/DBNAME       a server over the network
struct DatabaseLocation {
    enum class Driver { Sqlite, Postgresql };
    Driver driver = Driver::Sqlite;
    QString path;     // SQLite: the file
    QString host;     // PostgreSQL: host name, or the socket folder
    int port = -1;    // PostgreSQL: -1 for the default
    QString user;     // PostgreSQL
    QString password; // PostgreSQL; never shown
    QString database; // PostgreSQL
    // The location in a user's words for messages, without the password.
    QString shown() const;
};

// Fails with a message naming what is wrong with the text.
Result<DatabaseLocation> parseDatabaseUrl(const QString& url);
// The user's own register: assets.sqlite in the user's data folder, or in the program's
// folder when it runs portable.
DatabaseLocation defaultDatabaseLocation();

// What an asset is, for its default 1-minute minimum at 40 °C.
enum class AssetKind {
    OldWinding,   // windings made before about 1970, field windings, others: (kV + 1) MΩ
    FormWound,    // form-wound windings made after about 1970 (rated 1 kV and up): 100 MΩ
    RandomWound,  // random-wound windings, form-wound windings rated below 1 kV: 5 MΩ
    Cable,        // the user's value, 100 MΩ until set
    Other,        // the user's value, 100 MΩ until set
};
// "old-winding", "form-wound", "random-wound", "cable", "other".
QString assetKindText(AssetKind kind);
std::optional<AssetKind> assetKindFromText(const QString& text);

struct Asset {
    qint64 id = 0; // the database's; 0 before it is added
    QString tag;   // unique, never empty
    QString name;
    AssetKind kind = AssetKind::Other;
    QString location;
    std::optional<double> ratedVoltage; // volts
    QString thermalClass;               // "A", "B", "F", "H" or empty
    QString notes;
    std::optional<double> minimumOhms; // the user's override of the kind's minimum
    std::optional<double> piMinimum;   // the user's override of the class's PI minimum
    bool retired = false;
};

// The kind's minimum 1-minute resistance at 40 °C, in ohms. A form-wound winding with a
// rated voltage below 1 kV gets the random-wound minimum.
double defaultMinimumOhms(AssetKind kind, std::optional<double> ratedVoltage);
// 1.5 for thermal class A, else 2.0.
double defaultPiMinimum(const QString& thermalClass);
// The asset's minimums: its overrides, else the defaults.
double minimumOhmsOf(const Asset& asset);
double piMinimumOf(const Asset& asset);

// One reading of a filed test: seconds since the test began, and the resistance (none for
// a reading without a number: overload, dashes).
struct FiledReading {
    double elapsed = 0;
    std::optional<double> ohms;
};

// A test as filed under an asset.
struct FiledTest {
    qint64 id = 0;      // the database's; 0 before it is filed
    qint64 assetId = 0; // set by the register when filed
    QDateTime testedAt; // local time the test began
    InsulationResult result; // as measured; judged again with the asset's minimums when read
    QString humidity;
    QString operatorName;
    QString notes;
    QString sourcePath;   // the table file it came from, as it was then
    QString sourceHash;   // SHA-256 of the table file's bytes, hex
    int sourceTest = 0;   // its number in that file (1, 2, ...)
    std::vector<FiledReading> readings; // filled only where asked for
};

// One point of an asset's trend.
struct TrendPoint {
    qint64 testId = 0;
    QDateTime testedAt;
    std::optional<double> r60Corrected40; // ohms, corrected to 40 °C
    std::optional<double> pi;
    Verdict verdict = Verdict::Inconclusive;
    bool sharpDrop = false; // below sharpDropRatio of the previous test's corrected R60
};

struct TrendSettings {
    int fitTests = 5;             // the fit takes the last this many tests with an R60 ...
    int minimumPoints = 3;        // ... and needs at least this many
    double sharpDropRatio = 0.5;  // a test below this share of the previous one is marked
};

struct Trend {
    std::vector<TrendPoint> points; // in date order
    std::optional<double> slopePerYear; // fitted change of the corrected R60, % per year
    // When a falling fit crosses the minimum; for a fit already below it at the last test,
    // the day it crossed (not before the first fitted test), so such an asset sorts first;
    // when the last test is below the minimum, the first test of the run below it that ends
    // with the last, whatever the fit says. None beyond 200 years.
    std::optional<QDate> crossing;
    double minimumOhms = 100e6;
    double piMinimum = 2.0;
};

// The fit of log R60 (corrected) over time on the last tests, and its crossing of the
// minimum; the points' sharpDrop marks. Pure; costs a few microseconds.
Trend computeTrend(std::vector<TrendPoint> points, double minimumOhms, double piMinimum,
                   const TrendSettings& settings = {});

// An asset with what the list shows of it.
struct AssetSummary {
    Asset asset;
    int tests = 0;
    std::optional<QDateTime> lastTest;
    std::optional<Verdict> lastVerdict;
    std::optional<double> slopePerYear;
    std::optional<QDate> crossing;
};

struct AssetFilter {
    QString text;                 // in tag, name, location or kind; empty: all
    bool includeRetired = false;
};

struct FilingOutcome {
    int filed = 0;   // tests newly filed
    int already = 0; // tests that were filed before (same file contents, same test)
};

// The register. One object holds one connection; it is used from one thread. Every change
// is one transaction: a failure leaves nothing half-done. Texts go through bound parameters
// only.
class AssetRegister {
public:
    // Opens (creating an empty SQLite file when missing) and migrates the schema forward. A
    // database of a newer schema than this program knows opens read-only; readOnlyReason()
    // says so. Fails with a message for a damaged or locked file, a server that cannot be
    // reached, or a database that is not a register.
    static Result<std::unique_ptr<AssetRegister>> open(const DatabaseLocation& location);
    ~AssetRegister();
    AssetRegister(const AssetRegister&) = delete;
    AssetRegister& operator=(const AssetRegister&) = delete;

    const DatabaseLocation& location() const;
    bool readOnly() const;
    QString readOnlyReason() const;
    static int schemaVersion(); // the version this program writes

    // Adds an asset; fails when the tag is taken or empty. Returns it with its id.
    Result<Asset> addAsset(const Asset& asset);
    // Replaces the asset's fields (found by id, or by tag when the id is 0).
    Status editAsset(const Asset& asset);
    Status retireAsset(const QString& tag);
    // Deletes an asset without tests; one with tests is refused (retire it instead).
    Status removeAsset(const QString& tag);
    // None when there is no asset with the tag.
    Result<std::optional<Asset>> asset(const QString& tag);
    Result<std::vector<AssetSummary>> list(const AssetFilter& filter = {});

    // Files the tests under the asset in one transaction; a test of the same file contents
    // and number already filed (under any asset) counts as `already`.
    Result<FilingOutcome> fileTests(const QString& tag, const std::vector<FiledTest>& tests);
    // The asset's tests in date order, without readings, results judged with its minimums.
    Result<std::vector<FiledTest>> tests(const QString& tag);
    // One test with its readings.
    Result<FiledTest> test(qint64 testId);
    Result<Trend> trend(const QString& tag, const TrendSettings& settings = {});
    // Every test of every asset, for the workbook (readings left out): in tag order, each
    // asset's in date order.
    Result<std::vector<std::pair<QString, FiledTest>>> allTests();

private:
    struct Impl;
    explicit AssetRegister(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

// The asset's minimums as the results' settings: the 1-minute minimum at 40 °C, the PI
// minimum, base 40 °C, and the test's own winding temperature.
ResultSettings assetSettings(const Asset& asset, std::optional<double> temperature);

} // namespace kx
