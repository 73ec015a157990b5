#include "PortOfferModel.h"

#include <algorithm>
#include <utility>

bool PortOfferModel::SetOffers(std::vector<PortCatalog::Offer> offers)
{
    if (Listed && offers == Offered)
        return false;
    beginResetModel();
    Offered = std::move(offers);
    Listed = true;
    endResetModel();
    return true;
}

int PortOfferModel::RowOf(const QString& port) const
{
    for (size_t i = 0; i < Offered.size(); ++i)
        if (Offered[i].PortName == port || Offered[i].SystemLocation == port)
            return int(i);
    return -1;
}

int PortOfferModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : std::max<int>(int(Offered.size()), 1);
}

QVariant PortOfferModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (Offered.empty())
        return role == Qt::DisplayRole || role == Qt::ToolTipRole ? QVariant(NoPortText) : QVariant();
    const PortCatalog::Offer& offer = Offered[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return offer.Text;
    case Qt::EditRole: // what a chosen row puts into the field
        return offer.PortName;
    default:
        return {};
    }
}

Qt::ItemFlags PortOfferModel::flags(const QModelIndex& index) const
{
    if (!index.isValid() || Offered.empty())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}
