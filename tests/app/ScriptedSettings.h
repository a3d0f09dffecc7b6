// The settings dialog run by a script on the user-interface thread once it is shown,
// keeping the engine settings of every download it starts.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/AppResources.h"
#include "app/CTolvarnDlg2.h"
#include "tolvarn2/platform/CFileDialog.h"
#include "tolvarn2/platform/Messages.h"
#include "tolvarn2/progress/CCorvanDlg2.h"

using namespace tolvarn2;

// Every setting the dialog hands to the engine, as text, in the order of the copy table.
using EngineSettings = std::vector<std::pair<std::string, std::string>>;

inline EngineSettings DescribeSettings(const CCorvaner2& e) {
    const auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
    return {
        {"url", e.m_url.str()},
        {"targetPath", e.m_targetPath.str()},
        {"resumeOffset", std::to_string(e.m_resumeOffset)},
        {"serverUserName", e.m_serverUserName.str()},
        {"serverPassword", e.m_serverPassword.str()},
        {"proxyUserName", e.m_proxyUserName.str()},
        {"proxyPassword", e.m_proxyPassword.str()},
        {"promptOverwrite", flag(e.m_promptOverwrite)},
        {"connectionType", std::to_string(static_cast<int>(e.m_connectionType))},
        {"promptProxyDetails", flag(e.m_promptProxyDetails)},
        {"promptServerDetails", flag(e.m_promptServerDetails)},
        {"proxyServer", e.m_proxyServer.str()},
        {"speedLimit", std::to_string(e.m_speedLimit)},
        {"noRedirect", flag(e.m_noRedirect)},
        {"referrer", e.m_referrer.str()},
        {"useServerPreauth", flag(e.m_useServerPreauth)},
        {"useProxyPreauth", flag(e.m_useProxyPreauth)},
        {"acceptTypes", e.m_acceptTypes.str()},
        {"serverPreauthScheme", std::to_string(e.m_serverPreauthScheme)},
        {"proxyPreauthScheme", std::to_string(e.m_proxyPreauthScheme)},
        {"ignoreUnknownCA", flag(e.m_ignoreUnknownCA)},
        {"ignoreWrongUsage", flag(e.m_ignoreWrongUsage)},
        {"ignoreCertCNInvalid", flag(e.m_ignoreCertCNInvalid)},
        {"ignoreCertDateInvalid", flag(e.m_ignoreCertDateInvalid)},
    };
}

class ScriptedSettings : public CTolvarnDlg2 {
public:
    // Returns the code to end the dialog with, or 0 when the script has ended it itself.
    using Script = std::function<int(ScriptedSettings&)>;

    explicit ScriptedSettings(Script script, bool runDownloads = true)
        : m_script(std::move(script)), m_runDownloads(runDownloads) {}

    const platform::MessageMap& GetMessageMap() const override {
        static const platform::MessageMap map(CTolvarnDlg2::GetMessageMap(),
            {
                platform::MessageEntry(kRunScript, &ScriptedSettings::OnRunScript),
                platform::MessageEntry(kWhileChoosing, &ScriptedSettings::OnWhileChoosing),
            });
        return map;
    }

    void Type(int id, const std::string& text) { GetDlgItem(id)->SetWindowText(text.c_str()); }
    void Select(int id, int index) { GetDlgItem(id)->SendMessage(CB_SETCURSEL, static_cast<WPARAM>(index)); }
    void Check(int id, bool checked) {
        GetDlgItem(id)->SendMessage(BM_SETCHECK, static_cast<WPARAM>(checked ? BST_CHECKED : BST_UNCHECKED));
    }
    void Click(int id) { GetDlgItem(id)->SendMessage(BM_CLICK); }

    std::vector<std::string> Items(int id) const {
        std::vector<std::string> items;
        const CWnd* list = GetDlgItem(id);
        const auto count = list->SendMessage(CB_GETCOUNT);
        for (LRESULT i = 0; i < count; ++i) {
            const auto length = list->SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(i));
            std::vector<char> buffer(static_cast<std::size_t>(length) + 1, '\0');
            list->SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buffer.data()));
            items.emplace_back(buffer.data());
        }
        return items;
    }
    int Selection(int id) const { return static_cast<int>(GetDlgItem(id)->SendMessage(CB_GETCURSEL)); }
    int CheckState(int id) const { return static_cast<int>(GetDlgItem(id)->SendMessage(BM_GETCHECK)); }

    // Runs while a file chooser of the dialog is up, on the user-interface thread.
    std::function<void()> m_whileChoosing;

    // The engine settings of each download, as the progress dialog was about to run them.
    std::vector<EngineSettings> m_downloads;
    std::vector<INT_PTR> m_results;

protected:
    static constexpr UINT kRunScript = WM_APP + 2;
    static constexpr UINT kWhileChoosing = WM_APP + 3;

    INT_PTR RunFileDialog(CFileDialog& dialog) override {
        // Posted, so it runs inside the chooser's own loop, once it is shown.
        PostMessage(kWhileChoosing);
        return CTolvarnDlg2::RunFileDialog(dialog);
    }

    BOOL OnInitDialog() override {
        CTolvarnDlg2::OnInitDialog();
        // Posted, so the script runs once the dialog is shown and its loop is running.
        PostMessage(kRunScript);
        return TRUE;
    }

    INT_PTR RunProgressDialog(CCorvanDlg2& dialog) override {
        m_downloads.push_back(DescribeSettings(dialog));
        const INT_PTR result = m_runDownloads ? CTolvarnDlg2::RunProgressDialog(dialog) : IDCANCEL;
        m_results.push_back(result);
        return result;
    }

private:
    void OnWhileChoosing() {
        if (m_whileChoosing) m_whileChoosing();
    }

    void OnRunScript() {
        if (const int code = m_script(*this); code != 0) EndDialog(code);
    }

    Script m_script;
    bool m_runDownloads;
};
