/*
 * Checks the settings dialog by filling its controls through window messages and comparing what
 * comes out: message boxes, keyboard focus, engine settings and server requests. Each test that
 * opens the dialog hands ScriptedSettings a lambda, which runs inside DoModal on the
 * user-interface thread and can store findings in captured locals for checking once DoModal has
 * returned. A non-zero return value from the lambda ends the dialog with that code. Copied
 * settings are compared as DescribeSettings lists, so names, text form and order all count. The
 * fixture tests go further and download from a local nginx into a temporary directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DialogTesting.h"
#include "ScriptedSettings.h"
#include "peers/Nginx.h"
#include "peers/PatternBytes.h"
#include "peers/TempDir.h"
#include "tolvarn2/platform/AfxResources.h"

using namespace tolvarn2;

namespace {

using dialogtest::MessageBoxes;

// These texts are compared with the shown boxes character for character, so a reworded message in
// the dialog has to be changed here too.
const char* const kUrlMessage = "Please enter a non-empty URL to download";
const char* const kFileMessage = "Please specify a file to download into";
const char* const kProxyMessage = "Please enter a non-empty Proxy Server";
const char* const kUnreadableUrlMessage = "The URL to download cannot be read";
const char* const kSchemeMessage =
    "The URL to download uses an unsupported scheme: only http and https URLs can be downloaded";

// The settings dialog's own checks, each with the field it returns to.
TEST(SettingsDialog, ChecksShowTheirMessageAndReturnToTheirField) {
    // connection is a position in the connection list: 0 is preconfigured, 1 direct and 2 a named
    // proxy. boxes holds the expected messages in order; an empty list means that nothing may pop
    // up.
    struct Case {
        const char* name;
        std::string url;
        std::string file;
        int connection;
        std::string proxy;
        std::vector<std::string> boxes;
        int focus;  // 0: the exchange passes
    };
    // The rows also fix the order of the checks. The first leaves URL and file empty and expects
    // one box, so checking stops at the first failure. "not a url at all" also has no file, yet
    // the URL message is expected, so an unreadable URL is reported before a missing file.
    const Case cases[] = {
        {"URL and file empty: only the URL is asked for", "", "", 0, "", {kUrlMessage}, app::IDC_URL},
        {"file empty", "http://h/f", "", 0, "", {kFileMessage}, app::IDC_FILE},
        {"named proxy without a server", "http://h/f", "/tmp/f", 2, "", {kProxyMessage}, app::IDC_PROXY_SERVER},
        {"named proxy with a server", "http://h/f", "/tmp/f", 2, "proxy:3128", {}, 0},
        {"direct connection needs no proxy", "http://h/f", "/tmp/f", 1, "", {}, 0},
        {"preconfigured needs no proxy", "http://h/f", "/tmp/f", 0, "", {}, 0},
        {"a text that is no URL", "not a url at all", "", 0, "", {kUnreadableUrlMessage}, app::IDC_URL},
        {"blanks are no URL", "   ", "/tmp/f", 0, "", {kUnreadableUrlMessage}, app::IDC_URL},
        {"a port that is no number", "http://h:port/f", "/tmp/f", 0, "", {kUnreadableUrlMessage}, app::IDC_URL},
        {"another scheme", "ftp://h/f", "/tmp/f", 0, "", {kSchemeMessage}, app::IDC_URL},
        {"no scheme reads as http", "h/f", "/tmp/f", 0, "", {}, 0},
        {"https in capitals", "HTTPS://h/f", "/tmp/f", 0, "", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageBoxes boxes;
        BOOL passed = FALSE;
        int focus = -1;
        ScriptedSettings dialog([&](ScriptedSettings& d) {
            d.Type(app::IDC_URL, c.url);
            d.Type(app::IDC_FILE, c.file);
            d.Select(app::IDC_CONNECTION_TYPE, c.connection);
            d.Type(app::IDC_PROXY_SERVER, c.proxy);
            // UpdateData(TRUE) moves the control contents into the dialog's members and runs the
            // checks on the way. It returns FALSE as soon as one fails, after the message has been
            // answered.
            passed = d.UpdateData(TRUE);
            // The focus has to be read here, while the dialog is still up; once the script
            // returns, IDCANCEL closes it.
            focus = dialogtest::FocusedControlId();
            return IDCANCEL;
        });
        dialog.DoModal();
        // Passing and having no field to return to must go together, so a check that shows its box
        // but lets the exchange succeed fails here.
        EXPECT_EQ(passed != FALSE, c.focus == 0);
        EXPECT_EQ(boxes.Texts(), c.boxes);
        for (const auto& box : boxes.Shown()) {
            EXPECT_EQ(box.type, MB_OK);
            EXPECT_EQ(box.caption.str(), "Demo app for CCorvanDlg2 / CCorvaner2");
        }
        if (c.focus != 0) {
            EXPECT_EQ(focus, c.focus);
        } else {
            EXPECT_EQ(dialog.m_urlText.str(), c.url);
        }
    }
}

// The URL stays empty throughout, so the exchange fails in every row, and the message tells how
// far it got: the URL message means that both numbers were accepted, another one means that a
// number was refused first.
TEST(SettingsDialog, NumbersOutsideTheirRangeFailBeforeTheOwnChecks) {
    struct Case {
        std::string speed;
        std::string resume;
        int focus;  // 0: accepted
    };
    // The rows sit on both sides of the limits: a speed of 200000000 passes and 200000001 fails, a
    // resume offset of 4294967295 (the largest 32-bit unsigned value) passes and 4294967296 fails.
    const Case cases[] = {
        {"0", "0", 0},
        {"200000000", "0", 0},
        {"0.5", "4294967295", 0},
        {"-1", "0", app::IDC_SPEED_LIMIT},
        {"200000001", "0", app::IDC_SPEED_LIMIT},
        {"fast", "0", app::IDC_SPEED_LIMIT},
        {"0", "4294967296", app::IDC_RESUME_OFFSET},
        {"0", "-1", app::IDC_RESUME_OFFSET},
        {"0", "ten", app::IDC_RESUME_OFFSET},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("speed " + c.speed + ", resume " + c.resume);
        MessageBoxes boxes;
        BOOL passed = FALSE;
        int focus = -1;
        ScriptedSettings dialog([&](ScriptedSettings& d) {
            // The URL is left empty: a failing number must be reported instead of it.
            d.Type(app::IDC_SPEED_LIMIT, c.speed);
            d.Type(app::IDC_RESUME_OFFSET, c.resume);
            passed = d.UpdateData(TRUE);
            focus = dialogtest::FocusedControlId();
            return IDCANCEL;
        });
        dialog.DoModal();
        EXPECT_FALSE(passed);
        // Fatal, because the lines below index the first text. It also proves that a refused
        // number is not followed by the URL message as a second box.
        ASSERT_EQ(boxes.Shown().size(), 1u);
        if (c.focus == 0) {
            EXPECT_EQ(boxes.Texts()[0], kUrlMessage);
            EXPECT_EQ(focus, app::IDC_URL);
        } else {
            // The wording for a refused number is left open here; it just has to differ from the
            // URL message, while the focus names the field at fault.
            EXPECT_NE(boxes.Texts()[0], kUrlMessage);
            EXPECT_EQ(focus, c.focus);
        }
    }
}

TEST(SettingsDialog, StartsWithItsDefaultsAndTheListsInOrder) {
    std::vector<std::string> connections, proxySchemes, serverSchemes;
    std::vector<int> selections, checks;
    std::string acceptTypes, resume;
    EngineSettings copied;
    ScriptedSettings dialog([&](ScriptedSettings& d) {
        connections = d.Items(app::IDC_CONNECTION_TYPE);
        proxySchemes = d.Items(app::IDC_PROXY_SCHEME);
        serverSchemes = d.Items(app::IDC_SERVER_SCHEME);
        for (const int id : {app::IDC_CONNECTION_TYPE, app::IDC_PROXY_SCHEME, app::IDC_SERVER_SCHEME})
            selections.push_back(d.Selection(id));
        // The results are compared by position, so this order belongs to the expected list below.
        // The two ones there are the fifth and sixth entries, the server and proxy
        // pre-authentication boxes.
        for (const int id : {app::IDC_PROMPT_OVERWRITE, app::IDC_PROMPT_PROXY, app::IDC_PROMPT_SERVER,
                 app::IDC_NO_REDIRECT, app::IDC_SERVER_PREAUTH, app::IDC_PROXY_PREAUTH, app::IDC_IGNORE_UNKNOWN_CA,
                 app::IDC_IGNORE_WRONG_USAGE, app::IDC_IGNORE_CERT_CN_INVALID, app::IDC_IGNORE_CERT_DATE_INVALID})
            checks.push_back(d.CheckState(id));
        // Both defaults are read before anything is typed, so they show the dialog's own initial
        // values.
        acceptTypes = dialogtest::ControlText(d, app::IDC_ACCEPT_TYPES);
        resume = dialogtest::ControlText(d, app::IDC_RESUME_OFFSET);
        // Without a URL and a file the exchange would fail, copied would stay empty and the big
        // comparison at the end would fail with it.
        d.Type(app::IDC_URL, "http://h/f");
        d.Type(app::IDC_FILE, "/tmp/f");
        if (d.UpdateData(TRUE)) {
            // A new engine starts with its own defaults, so a setting that CopySettingsTo left out
            // would show wherever the two defaults differ.
            CCorvaner2 engine;
            d.CopySettingsTo(engine);
            copied = DescribeSettings(engine);
        }
        return IDCANCEL;
    });
    dialog.DoModal();

    EXPECT_EQ(connections, (std::vector<std::string>{"Use Preconfigued WinHttp Settings (ProxyCfg)",
                               "Use Direct Connection", "Use Proxy Server Connection"}));
    const std::vector<std::string> schemes{"Basic", "NTLM", "Passport", "Digest", "Negotiate"};
    EXPECT_EQ(proxySchemes, schemes);
    EXPECT_EQ(serverSchemes, schemes);
    EXPECT_EQ(selections, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(checks, (std::vector<int>{0, 0, 0, 0, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(acceptTypes, "*/*");
    EXPECT_EQ(resume, "0");
    // The dialog's defaults win over the engine's: no prompts, Basic for both.
    EXPECT_EQ(copied, (EngineSettings{
                          {"url", "http://h/f"},
                          {"targetPath", "/tmp/f"},
                          {"resumeOffset", "0"},
                          {"serverUserName", ""},
                          {"serverPassword", ""},
                          {"proxyUserName", ""},
                          {"proxyPassword", ""},
                          {"promptOverwrite", "false"},
                          {"connectionType", "0"},
                          {"promptProxyDetails", "false"},
                          {"promptServerDetails", "false"},
                          {"proxyServer", ""},
                          {"speedLimit", "0.000000"},
                          {"noRedirect", "false"},
                          {"referrer", ""},
                          {"useServerPreauth", "true"},
                          {"useProxyPreauth", "true"},
                          {"acceptTypes", "*/*"},
                          {"serverPreauthScheme", "1"},
                          {"proxyPreauthScheme", "1"},
                          {"ignoreUnknownCA", "false"},
                          {"ignoreWrongUsage", "false"},
                          {"ignoreCertCNInvalid", "false"},
                          {"ignoreCertDateInvalid", "false"},
                      }));
}

// Position n in a scheme list stands for the flag 1 << n, so the order of the list entries is part
// of what the engine receives.
TEST(SettingsDialog, SchemeListPositionsSelectTheSchemeFlags) {
    const DWORD flags[] = {1, 2, 4, 8, 16};
    for (int index = 0; index < 5; ++index) {
        SCOPED_TRACE(index);
        // Zero is none of the flags, so a failed exchange shows up as a mismatch instead of
        // passing unnoticed.
        DWORD server = 0, proxy = 0;
        ScriptedSettings dialog([&](ScriptedSettings& d) {
            d.Type(app::IDC_URL, "http://h/f");
            d.Type(app::IDC_FILE, "/tmp/f");
            d.Select(app::IDC_SERVER_SCHEME, index);
            // The proxy list runs backwards so that swapped server and proxy schemes show. At
            // index 1 the server gets flag 2 and the proxy, at position 3, gets 8; only at index 2
            // do both get the same flag, 4.
            d.Select(app::IDC_PROXY_SCHEME, 4 - index);
            if (d.UpdateData(TRUE)) {
                CCorvaner2 engine;
                d.CopySettingsTo(engine);
                server = engine.m_serverPreauthScheme;
                proxy = engine.m_proxyPreauthScheme;
            }
            return IDCANCEL;
        });
        dialog.DoModal();
        EXPECT_EQ(server, flags[index]);
        EXPECT_EQ(proxy, flags[4 - index]);
    }
}

// Every field set away from its default, so each of the 24 copies shows.
int FillEveryField(ScriptedSettings& d, const std::string& url, const std::string& file) {
    // The paired server and proxy texts differ from each other, as do the two scheme positions, so
    // a copy that mixes up the two sides is noticed as well as one that is left out.
    d.Type(app::IDC_URL, url);
    d.Type(app::IDC_FILE, file);
    d.Type(app::IDC_SERVER_USER, "alice");
    d.Type(app::IDC_SERVER_PASSWORD, "server-secret");
    d.Type(app::IDC_PROXY_USER, "bob");
    d.Type(app::IDC_PROXY_PASSWORD, "proxy-secret");
    d.Type(app::IDC_RESUME_OFFSET, "4294967295");
    d.Select(app::IDC_CONNECTION_TYPE, 1);
    d.Check(app::IDC_PROMPT_OVERWRITE, true);
    d.Check(app::IDC_PROMPT_SERVER, true);
    d.Check(app::IDC_PROMPT_PROXY, true);
    d.Type(app::IDC_PROXY_SERVER, "127.0.0.1:9");  // kept although the connection is direct
    d.Type(app::IDC_SPEED_LIMIT, "12.5");
    d.Check(app::IDC_NO_REDIRECT, true);
    d.Type(app::IDC_ACCEPT_TYPES, "text/plain, application/pdf");
    // Both pre-authentication boxes start out checked, so here clearing them is the change from
    // the default.
    d.Check(app::IDC_SERVER_PREAUTH, false);
    d.Check(app::IDC_PROXY_PREAUTH, false);
    d.Type(app::IDC_REFERRER, "http://referrer.example/page");
    d.Select(app::IDC_SERVER_SCHEME, 3);
    d.Select(app::IDC_PROXY_SCHEME, 2);
    d.Check(app::IDC_IGNORE_UNKNOWN_CA, true);
    d.Check(app::IDC_IGNORE_WRONG_USAGE, true);
    d.Check(app::IDC_IGNORE_CERT_CN_INVALID, true);
    d.Check(app::IDC_IGNORE_CERT_DATE_INVALID, true);
    // The click is sent, not posted, so the handler has finished and the download has been
    // recorded before the script returns and the dialog closes.
    d.Click(app::IDC_DOWNLOAD);
    return IDCANCEL;
}

TEST(SettingsDialog, DownloadHandsAllSettingsToTheEngine) {
    MessageBoxes boxes;
    // With runDownloads false, RunProgressDialog records the settings and answers IDCANCEL without
    // running the progress dialog, so the host "h" is not contacted and /tmp/target is not
    // written.
    ScriptedSettings dialog([](ScriptedSettings& d) { return FillEveryField(d, "http://h/f", "/tmp/target"); },
        /*runDownloads=*/false);
    dialog.DoModal();
    ASSERT_EQ(dialog.m_downloads.size(), 1u);
    // Some values change form on the way: "12.5" becomes "12.500000" through std::to_string, and
    // scheme positions 3 and 2 arrive as the flags 8 and 4.
    EXPECT_EQ(dialog.m_downloads[0], (EngineSettings{
                                         {"url", "http://h/f"},
                                         {"targetPath", "/tmp/target"},
                                         {"resumeOffset", "4294967295"},
                                         {"serverUserName", "alice"},
                                         {"serverPassword", "server-secret"},
                                         {"proxyUserName", "bob"},
                                         {"proxyPassword", "proxy-secret"},
                                         {"promptOverwrite", "true"},
                                         {"connectionType", "1"},
                                         {"promptProxyDetails", "true"},
                                         {"promptServerDetails", "true"},
                                         {"proxyServer", "127.0.0.1:9"},
                                         {"speedLimit", "12.500000"},
                                         {"noRedirect", "true"},
                                         {"referrer", "http://referrer.example/page"},
                                         {"useServerPreauth", "false"},
                                         {"useProxyPreauth", "false"},
                                         {"acceptTypes", "text/plain, application/pdf"},
                                         {"serverPreauthScheme", "8"},
                                         {"proxyPreauthScheme", "4"},
                                         {"ignoreUnknownCA", "true"},
                                         {"ignoreWrongUsage", "true"},
                                         {"ignoreCertCNInvalid", "true"},
                                         {"ignoreCertDateInvalid", "true"},
                                     }));
    // A cancelled or failed download adds no message of the settings dialog's own.
    EXPECT_TRUE(boxes.Shown().empty());
}

// GoogleTest builds a new fixture object for each test, so every test has its own server and
// directory, and its access list holds that test's requests alone.
class SettingsDownloadTest : public testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so a server that did not start is
    // reported with its own error instead of as a failed download.
    void SetUp() override {
        ASSERT_TRUE(m_nginx.Ok()) << m_nginx.Error();
        ASSERT_TRUE(m_dir.Ok()) << m_dir.Error();
        m_nginx.PutFile("settings.bin", kSize);
    }

    // Used both for the served file and for the expected bytes, PatternBytes(0, kSize), so the two
    // cannot drift apart.
    static constexpr std::size_t kSize = 300000;
    peers::Nginx m_nginx;
    peers::TempDir m_dir;
};

TEST_F(SettingsDownloadTest, TwoDownloadsInARowRunWithTheSameSettings) {
    const std::string target = m_dir.File("twice.bin");
    MessageBoxes boxes;
    ScriptedSettings dialog([&](ScriptedSettings& d) {
        d.Type(app::IDC_URL, m_nginx.HttpUrl("/files/settings.bin"));
        d.Type(app::IDC_FILE, target);
        d.Type(app::IDC_SERVER_USER, "alice");
        d.Type(app::IDC_SERVER_PASSWORD, "server-secret");
        d.Type(app::IDC_REFERRER, "http://referrer.example/page");
        d.Type(app::IDC_ACCEPT_TYPES, "application/octet-stream");
        d.Type(app::IDC_SPEED_LIMIT, "100000");
        d.Select(app::IDC_CONNECTION_TYPE, 1);
        d.Click(app::IDC_DOWNLOAD);
        // Nothing is retyped between the clicks, so the second run depends on the dialog still
        // holding its values. The target exists by then, but the overwrite prompt is off by
        // default, so no question is expected among the boxes.
        d.Click(app::IDC_DOWNLOAD);
        return IDCANCEL;
    });
    dialog.DoModal();

    ASSERT_EQ(dialog.m_downloads.size(), 2u);
    EXPECT_EQ(dialog.m_downloads[0], dialog.m_downloads[1]);
    EXPECT_EQ(dialog.m_results, (std::vector<INT_PTR>{IDOK, IDOK}));
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"File has been downloaded", "File has been downloaded"}));
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of 300000 bytes.
    EXPECT_TRUE(ReadWholeFile(target) == peers::PatternBytes(0, kSize));

    const std::vector<peers::AccessEntry> accesses = m_nginx.Accesses();
    // Two downloads make exactly two requests, so the credentials must already be in the first
    // request of each, not in a repeat after a refusal.
    ASSERT_EQ(accesses.size(), 2u);
    for (const peers::AccessEntry& access : accesses) {
        EXPECT_EQ(access.uri, "/files/settings.bin");
        EXPECT_EQ(access.status, 200);
        EXPECT_EQ(access.referer, "http://referrer.example/page");
        EXPECT_EQ(access.accept, "application/octet-stream");
        EXPECT_TRUE(access.authorization);  // Basic pre-authentication
        EXPECT_EQ(access.userAgent, "Demo app for CCorvanDlg2 / CCorvaner2");
    }
}

TEST_F(SettingsDownloadTest, AResumedDownloadAsksForTheRestOnly) {
    const std::string target = m_dir.File("resumed.bin");
    // The temporary stream is closed at the end of this statement, so the 1000 bytes are on disk
    // before the dialog starts. They are the true beginning of the served file, which lets the
    // finished file be compared as a whole.
    std::ofstream(target, std::ios::binary) << peers::PatternBytes(0, 1000);
    MessageBoxes boxes;
    ScriptedSettings dialog([&](ScriptedSettings& d) {
        d.Type(app::IDC_URL, m_nginx.HttpUrl("/files/settings.bin"));
        d.Type(app::IDC_FILE, target);
        d.Type(app::IDC_RESUME_OFFSET, "1000");
        d.Check(app::IDC_PROMPT_OVERWRITE, true);  // no question when resuming
        d.Click(app::IDC_DOWNLOAD);
        return IDCANCEL;
    });
    dialog.DoModal();

    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"File has been downloaded"}));
    EXPECT_TRUE(ReadWholeFile(target) == peers::PatternBytes(0, kSize));
    const std::vector<peers::AccessEntry> accesses = m_nginx.Accesses();
    ASSERT_EQ(accesses.size(), 1u);
    // The range is open-ended and starts at the resume offset, so the server sends the remaining
    // 299000 bytes and answers 206 instead of 200.
    EXPECT_EQ(accesses[0].range, "bytes=1000-");
    EXPECT_EQ(accesses[0].status, 206);
}

TEST(SettingsDialog, OkClosesOnlyWhenTheChecksPass) {
    struct Case {
        std::string url;
        INT_PTR result;
        std::vector<std::string> boxes;
        // With 0 the script leaves the dialog open, so DoModal can return only because the click
        // on OK ended it. In the refused case the script's own IDCANCEL ends it, and that code
        // coming back shows that OK did not.
        int scriptEnd;  // 0: OK must have ended the dialog
    };
    const Case cases[] = {
        {"http://h/f", IDOK, {}, 0},
        {"", IDCANCEL, {kUrlMessage}, IDCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        MessageBoxes boxes;
        ScriptedSettings dialog([&](ScriptedSettings& d) {
            d.Type(app::IDC_URL, c.url);
            d.Type(app::IDC_FILE, "/tmp/f");
            d.Click(IDOK);
            return c.scriptEnd;
        });
        EXPECT_EQ(dialog.DoModal(), c.result);
        EXPECT_EQ(boxes.Texts(), c.boxes);
        EXPECT_TRUE(dialog.m_downloads.empty());
    }
}

TEST(SettingsDialog, MinimisedIconIsCentredTruncatingTowardZero) {
    // The expected origins follow (client - icon + 1) / 2 in C++ integer division. For 100 and 32
    // that is 69 / 2 = 34. Negative results show the rounding: 30 gives -1 / 2 = 0 and 0 gives -31
    // / 2 = -15, where rounding down would give -1 and -16.
    const struct {
        int client;
        int icon;
        int origin;
    } cases[] = {{32, 32, 0}, {33, 32, 1}, {34, 32, 1}, {100, 32, 34}, {31, 32, 0}, {30, 32, 0}, {0, 32, -15}};
    for (const auto& c : cases) EXPECT_EQ(app::IconOrigin(c.client, c.icon), c.origin) << c.client;
}

TEST(SettingsDialog, CarriesTheApplicationIconAndItsPicture) {
    MessageBoxes boxes;
    bool saved = false;
    HICON big = nullptr, small = nullptr, dragged = nullptr;
    ScriptedSettings dialog([&](ScriptedSettings& d) {
        // Setting an icon again gives back the one the dialog set for itself.
        big = d.SetIcon(d.m_hIcon, TRUE);
        small = d.SetIcon(d.m_hIcon, FALSE);
        dragged = reinterpret_cast<HICON>(d.SendMessage(WM_QUERYDRAGICON));
        // The fields are filled so that the saved picture shows a dialog in use; Download is not
        // clicked, so nothing is fetched.
        d.Type(app::IDC_URL, "https://downloads.example/files/setup.exe");
        d.Type(app::IDC_FILE, "/home/user/Downloads/setup.exe");
        saved = dialogtest::SavePicture(d, "settings-dialog.png");
        return IDCANCEL;
    });
    // Checked first because big, small and dragged start as null: with a null m_hIcon the
    // comparisons below could pass without any icon. It also requires the icon to be loaded before
    // DoModal.
    EXPECT_NE(dialog.m_hIcon, nullptr);
    dialog.DoModal();
    EXPECT_EQ(big, dialog.m_hIcon);
    EXPECT_EQ(small, dialog.m_hIcon);
    EXPECT_EQ(dragged, dialog.m_hIcon);
    EXPECT_TRUE(saved);
}

}  // namespace
