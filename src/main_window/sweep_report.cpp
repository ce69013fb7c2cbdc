/*
 * Turns the step at which a sweep ended early into the stage named in its failure line, and adds
 * that line to Memo1. For a failed open, the client's last open step decides the stage.
 */
#include "sweep/failure_line.h"
#include "main_window/unit1.h"
#include "mail/pop3.h"

void TForm1::ReportEarlyEnd(SweepStep step, int number, std::exception_ptr failure)
{
    // Stands when no case below matches, so the stage always has a value.
    SweepStage stage = SweepStage::Closing;
    switch (step) {
    case SweepStep::Close: stage = SweepStage::Closing; break;
    case SweepStep::Count: stage = SweepStage::Count; break;
    case SweepStep::Header: stage = SweepStage::Header; break;
    case SweepStep::Copy: stage = SweepStage::Copy; break;
    case SweepStep::Delete: stage = SweepStage::Delete; break;
    case SweepStep::Open:
        switch (IdPOP3->LastOpenStep()) {
        case TIdPOP3::OpenStep::Connect:
        case TIdPOP3::OpenStep::Greeting: stage = SweepStage::Connection; break;
        case TIdPOP3::OpenStep::Tls: stage = SweepStage::Tls; break;
        case TIdPOP3::OpenStep::Login:
        case TIdPOP3::OpenStep::Done: stage = SweepStage::Login; break;
        }
        break;
    }
    Memo1->Lines.Add(SweepFailureLine(stage, number, failure, IdPOP3->Password));
}
