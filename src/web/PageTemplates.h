#pragma once

#include <QByteArray>
#include <QString>

// The resources folder: <exe dir>/../Resources, or <exe dir>/../share/tessavar for an installed
// program; empty when neither exists.
QString webResourcesFolder();

// The five page templates, each read from "<name>.tpl" in the resources folder on its first use
// and kept for the rest of the run. A missing or unreadable file gives the empty text, on this
// call and every later one. The text is the file's bytes unchanged.
namespace PageTemplates {

QByteArray TPL_MailList1();
QByteArray TPL_MailList2();
QByteArray TPL_MailList3();
QByteArray TPL_Schedule();
QByteArray TPL_submitform();

// The pages and the templates each one is made of.
enum class Page { MailList, Schedule, SubmitForm };
// Throws std::runtime_error when a template of the page cannot be read (the page then answers
// 500); the first time for each template of a run, logs which file and why.
void require(Page page);

// Tests: forget what was read and take the templates from folder (empty: the resources folder).
void resetForTesting(const QString &folder = QString());

} // namespace PageTemplates
