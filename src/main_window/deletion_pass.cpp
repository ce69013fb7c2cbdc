#include "mail/pop3.h"
#include "main_window/unit1.h"
#include "platform/sjis.h"

namespace {

std::string DeleteFailedText(int number)
{
    static const std::string tail = Sjis(" 削除出来ません");
    return MessageNumberText(number) + tail;
}

}  // namespace

// A refused deletion is reported and the pass goes on; the run's abandon
// always passes through. A dry run sends nothing.
void TForm1::DeleteChosen(const std::vector<int>& deleteList)
{
    if (dryRun_)
        return;
    for (int number : deleteList) {
        try {
            IdPOP3->DeleteMessage(number);
        } catch (const RunAbandoned&) {
            throw;
        } catch (...) {
            const std::string line = DeleteFailedText(number);
            Memo2->Lines.Add(line);
            Memo3->Lines.Add(line);
        }
    }
}
