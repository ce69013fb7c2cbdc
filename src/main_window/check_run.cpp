#include "main_window/unit1.h"

#include "main_window/window_texts.h"
#include "mail/pop3.h"
#include "platform/sleep.h"
#include "platform/text.h"

namespace {

constexpr unsigned kAccountPause = 5000;

bool AllDigits(const std::string& s)
{
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

}  // namespace

void TForm1::PrepareAccount(const std::string& name, const std::string& host, int port, const std::string& user,
                            const std::string& password)
{
    ServerText = "Server:" + name;
    Memo1->Lines.Add(ServerText);
    IdPOP3->Host = host;
    IdPOP3->Port = port;
    IdPOP3->Username = user;
    IdPOP3->Password = password;
    ChooseTls(host, port);
}

void TForm1::CheckAllAccounts(TObject* Sender)
{
    LoadAccountList();
    const int subjectCount = LoadPatternList(kSubjectListFile, SubjectPatterns);
    if (subjectCount < 0)
        return;
    const int fromCount = LoadPatternList(kFromListFile, FromPatterns);
    if (fromCount < 0)
        return;

    SettingsResult settings = ReadRunSettings();

    Memo1->Lines.Clear();
    Memo3->Lines.Clear();
    DeleteTotal = 0;
    ReceivedTotal = 0;
    if (!settings.settings) {  // a setting not understood: no server is contacted
        Memo1->Lines.Add(SettingsStopLine(settings.problem));
        return;
    }
    settings_ = std::move(*settings.settings);

    for (int k = 0; k < AccountCount; ++k) {
        const AccountRecord& account = AccountTable[k];
        SetCaption(kAppTitle + account.Label);
        PrepareAccount(account.Label, account.Host, ReadDecimal(account.Port), account.UserId, account.Passwd);
        SweepMailbox(Sender, subjectCount, fromCount);
        Sleep(kAccountPause);
    }
    if (AccountCount > 0)
        SetCaption(kAppTitle);

    const std::string& host = EditHOST->Text();
    const std::string& port = EditPORT->Text();
    if (host.empty() || port.empty() || EditUSERID->Text().empty() || EditPASSWD->Text().empty() || !AllDigits(port))
        return;
    PrepareAccount(host, host, ReadDecimal(port), EditUSERID->Text(), EditPASSWD->Text());
    SweepMailbox(Sender, subjectCount, fromCount);
    SetCaption(kAppTitle);
    Sleep(kAccountPause);
}
