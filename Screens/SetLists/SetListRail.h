#pragma once
// The set-lists screen's rail: one card per set list in the model's order, then "+ NEW SET LIST".
//
// A card is a clickable painted widget (a click selects its set list for editing) with the set's
// name, its summary line and a "▶ PLAY" button of its own: a child button keeps its click to
// itself, so playing never selects. Cards are reconciled by set id on every change: a kept card
// takes its new values in place and nothing is rebuilt.
//
// Made and fed by SetListsView on the main thread; the actions reach the model.
#include "Model/SetList.h"
#include "Screens/Common/StackColumn.h"

#include <QAbstractButton>
#include <QHash>

#include <functional>
#include <optional>

class PlainButton;

class SetListCard : public QAbstractButton {
    Q_OBJECT
public:
    SetListCard(std::function<void()> select, std::function<void()> play, QWidget* parent = nullptr);

    void setValues(const QString& name, const QString& summary, bool selected, bool playable);
    const QString& name() const { return name_; }
    const QString& summary() const { return summary_; }
    bool selected() const { return selected_; }
    PlainButton* playButton() const { return play_; }

    static constexpr qreal padding = 12;
    static constexpr qreal cornerRadius = 14;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    qreal rowHeight() const;

    QString name_;
    QString summary_;
    bool selected_ = false;
    PlainButton* play_;
};

class SetListRail : public StackColumn {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(const QUuid&)> select;
        std::function<void(const QUuid&)> play;
        std::function<void()> create;
    };
    SetListRail(Actions actions, QWidget* parent = nullptr);

    static constexpr int railWidth = 300;

    // `summary` gives a set's summary line (the model's setMeta).
    void sync(const std::vector<SetList>& setlists, const std::optional<QUuid>& selected,
              const std::function<QString(const SetList&)>& summary);

    SetListCard* card(const QUuid& id) const { return cards_.value(id); }
    const std::vector<SetListCard*>& cardsInOrder() const { return order_; }
    PlainButton* newButton() const { return new_; }

private:
    Actions actions_;
    QHash<QUuid, SetListCard*> cards_;
    std::vector<SetListCard*> order_;
    PlainButton* new_;
};
