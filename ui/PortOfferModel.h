#pragma once

#include <vector>

#include <QAbstractListModel>

#include "link/PortCatalog.h"

// The ports offered in the port field's list: each row shows the port with what tells it apart,
// and gives its name, the stable one when there is one, as the text an editable combo box puts into
// its field. Without ports one row says so and cannot be chosen.
class PortOfferModel : public QAbstractListModel
{
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    static inline const QString NoPortText = QStringLiteral("No serial port found");

    // False when these are the offers shown already: the rows then stay as they are.
    bool SetOffers(std::vector<PortCatalog::Offer> offers);
    const std::vector<PortCatalog::Offer>& Offers() const { return Offered; }
    // The row offering this port, by its name or by its device; -1 when none does.
    int RowOf(const QString& port) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::vector<PortCatalog::Offer> Offered;
    bool Listed = false; // the offers have been set at least once
};
