// Narrowing a list by search text and film type. Both only hide items.
#include "library/SettingsTreeWidget.h"

namespace {

// The search terms of a text: blanks and full stops separate terms outside double
// quotes; a quoted part is kept whole (blanks included).
QStringList SearchTerms(const QString& text)
{
    QStringList terms;
    QString term;
    bool inQuote = false;
    for (const QChar c : text) {
        if (c == QLatin1Char('"')) {
            if (inQuote && !term.isEmpty()) {
                terms.append(term);
                term.clear();
            } else if (inQuote) {
                term.clear();
            }
            // The collected text is not cleared at an opening quote, so letters typed right before
            // it join the quoted part: ab"c d" gives the one term abc d.
            inQuote = !inQuote;
        } else if (inQuote) {
            term += c;
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('.')) {
            if (!term.trimmed().isEmpty())
                terms.append(term.trimmed());
            term.clear();
        } else {
            term += c;
        }
    }
    // The last term has no separator after it. An unclosed quote also ends here: "dark blue gives
    // the one term dark blue.
    if (!term.trimmed().isEmpty())
        terms.append(term.trimmed());
    return terms;
}

// The first case-insensitive occurrence of a term starts the text or follows a
// character accepted by the separator test.
template <typename IsSeparator>
bool StartsWord(const QString& text, const QStringList& terms, IsSeparator isSeparator)
{
    // One matching term is enough, so each further term widens the result.
    for (const QString& term : terms) {
        const qsizetype at = text.indexOf(term, 0, Qt::CaseInsensitive);
        if (at == 0 || (at > 0 && isSeparator(text.at(at - 1))))
            return true;
    }
    return false;
}

bool PassesFilmType(const QTreeWidgetItem* item, int modeFilter)
{
    // Filter 0 lets every film type through. An item without a stored type reads as 0 and passes
    // no other filter.
    return modeFilter == 0 || item->data(0, kSettingFilmTypeRole).toInt() == modeFilter;
}

} // namespace

void SettingsTreeWidget::setModeFilter(int, const QVariant& val)
{
    modeFilter = val.toInt();
    // With no search text this ends in ClearFilter, which applies the film type alone.
    ApplyFilter(filterText);
}

void SettingsTreeWidget::ApplyFilter(const QString& filter)
{
    filterText = filter.trimmed();
    if (filter.isEmpty()) {
        ClearFilter();
        return;
    }
    if (filterText.isEmpty())
        return;
    const QStringList terms = SearchTerms(filterText);
    if (terms.isEmpty())
        return;
    // Only the first search records the expansion state: expandAll below opens everything, so a
    // second search would record all categories as expanded and ClearFilter could not close them
    // again.
    if (collapsedBeforeFilter.isEmpty()) {
        for (int i = 0; i < topLevelItemCount(); ++i)
            collapsedBeforeFilter.insert(topLevelItem(i), !topLevelItem(i)->isExpanded());
    }
    const auto notLetterOrDigit = [](QChar c) { return !c.isLetterOrNumber(); };
    const auto blank = [](QChar c) { return c == QLatin1Char(' '); };
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = topLevelItem(i);
        if (top->childCount() > 0) {
            // The category's text goes in front of each child's, so a search for a category finds
            // its children: category Portrait and setting Warm give "Portrait Warm Warm" when the
            // tool tip is only the name.
            const QString prefix = top->text(0) + QLatin1Char(' ') + top->toolTip(0);
            bool any = false;
            for (int c = 0; c < top->childCount(); ++c) {
                QTreeWidgetItem* child = top->child(c);
                const QString text = prefix + child->text(0) + QLatin1Char(' ') + child->toolTip(0);
                const bool match = PassesFilmType(child, modeFilter) && StartsWord(text, terms, notLetterOrDigit);
                child->setHidden(!match);
                any = any || match;
            }
            top->setHidden(!any);
        } else {
            // Here only a blank starts a new word: 400 is found in "Tone 400" but not in
            // "Tone-400", which a setting inside a category would match.
            const QString text = top->text(0) + QLatin1Char(' ') + top->toolTip(0);
            top->setHidden(!StartsWord(text, terms, blank));
        }
    }
    expandAll();
}

void SettingsTreeWidget::ClearFilter()
{
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = topLevelItem(i);
        if (top->childCount() > 0) {
            bool any = false;
            for (int c = 0; c < top->childCount(); ++c) {
                const bool pass = PassesFilmType(top->child(c), modeFilter);
                top->child(c)->setHidden(!pass);
                any = any || pass;
            }
            top->setHidden(!any);
        } else {
            top->setHidden(!PassesFilmType(top, modeFilter));
        }
    }
    if (!collapsedBeforeFilter.isEmpty()) {
        for (int i = 0; i < topLevelItemCount(); ++i) {
            QTreeWidgetItem* top = topLevelItem(i);
            // Items added since the search began are not in the map and come out expanded.
            top->setExpanded(!collapsedBeforeFilter.value(top, false));
        }
    }
    collapsedBeforeFilter.clear();
    if (!selectedItems().isEmpty())
        refreshSelectionInTree();
}
