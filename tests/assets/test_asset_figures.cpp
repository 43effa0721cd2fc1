// The register's pure parts: database addresses, the minimums of each kind, the trend fit.
#include "assets/asset_register.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kx {
namespace {

constexpr double M = 1e6;

TEST(DatabaseUrl, ReadsEachFormAndNamesWhatIsWrong) {
    using D = DatabaseLocation::Driver;
    struct Case {
        const char* text;
        bool ok;
        D driver;
        const char* path;
        const char* host;
        int port;
        const char* user;
        const char* password;
        const char* database;
        const char* shownOrError; // shown() when ok, else a part of the message
    };
    const Case cases[] = {
        {"sqlite:/tmp/kx/a.sqlite", true, D::Sqlite, "/tmp/kx/a.sqlite", "", -1, "", "", "",
         "/tmp/kx/a.sqlite"},
        {"sqlite:///tmp/kx/a.sqlite", true, D::Sqlite, "/tmp/kx/a.sqlite", "", -1, "", "", "",
         "/tmp/kx/a.sqlite"},
        {"/tmp/kx/../kx/b.sqlite", true, D::Sqlite, "/tmp/kx/b.sqlite", "", -1, "", "", "",
         "/tmp/kx/b.sqlite"},
        {"postgresql://kx@/assets?host=/run/pg", true, D::Postgresql, "", "/run/pg", -1, "kx", "",
         "assets", "postgresql://kx@/assets?host=/run/pg"},
        {"postgresql://kx:s%40cret@db.example:6543/plant", true, D::Postgresql, "", "db.example",
         6543, "kx", "s@cret", "plant", "postgresql://kx@db.example:6543/plant"},
        {"postgres://u@h/d?port=7000&user=v&dbname=e", true, D::Postgresql, "", "h", 7000, "v", "",
         "e", "postgresql://v@h:7000/e"},
        {"postgresql://u:pw@h/", false, D::Sqlite, "", "", -1, "", "", "", "names no database"},
        {"postgresql://u:pw@h/d?sslmode=require", false, D::Sqlite, "", "", -1, "", "", "",
         "sslmode"},
        {"postgresql://u:pw@h/d?port=x", false, D::Sqlite, "", "", -1, "", "", "", "no port"},
        {"postgresql://u:pw@h:99999/d", false, D::Sqlite, "", "", -1, "", "", "", "not a valid"},
        {"postgresql:u@h/d", false, D::Sqlite, "", "", -1, "", "", "", "\"//\""},
        {"mysql://u@h/d", false, D::Sqlite, "", "", -1, "", "", "", "not known"},
        {"", false, D::Sqlite, "", "", -1, "", "", "", "No database"},
        {"sqlite:", false, D::Sqlite, "", "", -1, "", "", "", "names no file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Result<DatabaseLocation> r = parseDatabaseUrl(QString::fromUtf8(c.text));
        ASSERT_EQ(r.ok(), c.ok) << r.error().toStdString();
        if (!c.ok) {
            EXPECT_TRUE(r.error().contains(QString::fromUtf8(c.shownOrError)))
                << r.error().toStdString();
            EXPECT_FALSE(r.error().contains(QStringLiteral("pw"))) << r.error().toStdString();
            continue;
        }
        const DatabaseLocation& l = r.value();
        EXPECT_EQ(l.driver, c.driver);
        EXPECT_EQ(l.path.toStdString(), c.path);
        EXPECT_EQ(l.host.toStdString(), c.host);
        EXPECT_EQ(l.port, c.port);
        EXPECT_EQ(l.user.toStdString(), c.user);
        EXPECT_EQ(l.password.toStdString(), c.password);
        EXPECT_EQ(l.database.toStdString(), c.database);
        EXPECT_EQ(l.shown().toStdString(), c.shownOrError);
    }
    EXPECT_FALSE(
        parseDatabaseUrl(QStringLiteral("sqlite:/tmp/a") + QChar(0) + QStringLiteral("b")));
    EXPECT_TRUE(defaultDatabaseLocation().path.endsWith(QStringLiteral("/assets.sqlite")));
}

TEST(AssetMinimums, FollowTheKindTheRatingAndTheOverrides) {
    struct Case {
        const char* kind;
        std::optional<double> rated;
        std::optional<double> overrideOhms;
        const char* thermalClass;
        std::optional<double> overridePi;
        double minimum;
        double piMinimum;
    };
    const Case cases[] = {
        {"old-winding", 4160, {}, "B", {}, 5.16 * M, 2.0},
        {"old-winding", {}, {}, "A", {}, 1 * M, 1.5},
        {"form-wound", 6600, {}, "F", {}, 100 * M, 2.0},
        {"form-wound", 480, {}, "H", {}, 5 * M, 2.0},
        {"form-wound", {}, {}, "a", {}, 100 * M, 1.5},
        {"random-wound", 400, {}, "", {}, 5 * M, 2.0},
        {"cable", {}, {}, "", {}, 100 * M, 2.0},
        {"cable", 10000, 50 * M, "", {}, 50 * M, 2.0},
        {"other", {}, {}, " A ", 3.0, 100 * M, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::optional<AssetKind> kind = assetKindFromText(QString::fromUtf8(c.kind));
        ASSERT_TRUE(kind);
        EXPECT_EQ(assetKindText(*kind).toStdString(), c.kind);
        Asset a;
        a.kind = *kind;
        a.ratedVoltage = c.rated;
        a.minimumOhms = c.overrideOhms;
        a.thermalClass = QString::fromUtf8(c.thermalClass);
        a.piMinimum = c.overridePi;
        EXPECT_NEAR(minimumOhmsOf(a), c.minimum, 1);
        EXPECT_DOUBLE_EQ(piMinimumOf(a), c.piMinimum);
        const ResultSettings s = assetSettings(a, 25.0);
        EXPECT_EQ(s.baseTemperature, 40);
        EXPECT_EQ(s.temperature, 25.0);
        EXPECT_NEAR(s.minimumOhms, c.minimum, 1);
    }
    EXPECT_FALSE(assetKindFromText(QStringLiteral("motor")));
}

TEST(AssetTrend, FitsTheLastTestsMarksDropsAndProjectsTheCrossing) {
    const QDateTime first(QDate(2020, 6, 1), QTime(9, 0));
    struct Case {
        const char* name;
        std::vector<std::optional<double>> megaohms; // one a year
        double minimumMegaohms;
        TrendSettings settings;
        std::optional<double> slope; // % a year
        std::optional<QDate> crossing;
        std::vector<bool> sharpDrops; // empty: none marked
    };
    const Case cases[] = {
        {"flat", {1000, 1000, 1000, 1000, 1000}, 100, {}, 0.0, {}, {}},
        {"falling by half a year", {1000, 500, 250, 125}, 100, {}, -50.0, QDate(2023, 9, 26), {}},
        {"rising", {100, 200, 400}, 100, {}, 100.0, {}, {}},
        {"two points", {1000, 100}, 100, {}, {}, {}, {false, true}},
        {"sharp drop",
         {1000, 900, 400, 380},
         1,
         {.fitTests = 2, .minimumPoints = 2},
         -5.0,
         QDate(2139, 2, 23),
         {false, false, true, false}},
        {"already below: the first fitted test",
         {1000, 500, 250},
         5000,
         {},
         -50.0,
         QDate(2020, 6, 1),
         {}},
        {"the last test below while the fit is above: crossed at that test",
         {1000, 1000, 1000, 1000, 50},
         100,
         {},
         -45.07,
         QDate(2024, 6, 1),
         {false, false, false, false, true}},
        {"only the last five",
         {10, 10, 10, 10, 10, 1000, 500, 250, 125, 62.5},
         1,
         {},
         -50.0,
         QDate(2035, 5, 20),
         {false, false, false, false, false, false, false, false, false, false}},
        {"a test without R60 left out",
         {1000, {}, 500, 250},
         100,
         {},
         -35.97,
         QDate(2025, 9, 10),
         {}},
        {"a ratio of one third",
         {1000, 400, 300},
         1,
         {.sharpDropRatio = 1.0 / 3},
         -45.2,
         QDate(2031, 9, 17),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TrendPoint> points;
        for (std::size_t i = 0; i < c.megaohms.size(); ++i) {
            TrendPoint p;
            p.testId = qint64(i) + 1;
            p.testedAt = first.addYears(int(i));
            if (c.megaohms[i])
                p.r60Corrected40 = *c.megaohms[i] * M;
            points.insert(points.begin(), p); // newest first: the fit puts them in order
        }
        const Trend t = computeTrend(points, c.minimumMegaohms * M, 2.0, c.settings);
        ASSERT_EQ(t.points.size(), c.megaohms.size());
        for (std::size_t i = 0; i < t.points.size(); ++i)
            EXPECT_EQ(t.points[i].testId, qint64(i) + 1);
        ASSERT_EQ(t.slopePerYear.has_value(), c.slope.has_value());
        if (c.slope) {
            EXPECT_NEAR(*t.slopePerYear, *c.slope, 0.5);
        }
        // The crossings are worked out apart from the program; a few days for leap years.
        ASSERT_EQ(t.crossing.has_value(), c.crossing.has_value());
        if (c.crossing) {
            EXPECT_LE(std::abs(t.crossing->daysTo(*c.crossing)), 3)
                << t.crossing->toString(Qt::ISODate).toStdString();
        }
        for (std::size_t i = 0; i < t.points.size(); ++i)
            EXPECT_EQ(t.points[i].sharpDrop, i < c.sharpDrops.size() && c.sharpDrops[i]) << i;
    }
}

} // namespace
} // namespace kx
