#include "backup/archive_name.h"

#include <gtest/gtest.h>

using namespace tervalo;

TEST(ArchiveName, CompanyNamesCodesAndDates) {
    struct Row {
        QString company;
        std::int32_t code;
        QString expected;
    };
    const Row rows[] = {
        {QStringLiteral("Padaria São João Ltda. - Filial 2º"), 1234,
         QStringLiteral("PadariaSaoJoaoLtdaFi_1234_20240315.zip")},
        {QStringLiteral("Mercado D'Ávila & Cia"), 1234,
         QStringLiteral("MercadoDAvila&Cia_1234_20240315.zip")},
        {QStringLiteral("Açougue Nº 1"), 1234, QStringLiteral("AcougueN1_1234_20240315.zip")},
        {QStringLiteral("Peña, Irmãos e Cia/ME"), 1234, QStringLiteral("PeñaIrmaoseCiaME_1234_20240315.zip")},
        {QStringLiteral("Farmácia Popular; Matriz"), 1234,
         QStringLiteral("FarmaciaPopularMatri_1234_20240315.zip")},
        {QString(), 1234, QStringLiteral("_1234_20240315.zip")},
        {QStringLiteral("Loja"), 0, QStringLiteral("Loja_0_20240315.zip")},
        {QStringLiteral("Loja"), -5, QStringLiteral("Loja_-5_20240315.zip")},
        {QStringLiteral(" ,-./;'\"ºª"), 7, QStringLiteral("_7_20240315.zip")},
        // the typographic apostrophe is not the plain one and stays
        {QStringLiteral("D\u2019Ávila"), 1, QStringLiteral("D\u2019Avila_1_20240315.zip")},
        // outside the code page: '?' goes into the name, as do characters file names dislike
        {QStringLiteral("Casa \u4e2d:*\\"), 1, QStringLiteral("Casa?:*\\_1_20240315.zip")},
        // a stray NUL cannot stand in a file name: dropped, as the six are
        {QStringLiteral("Lo") + QChar(u'\0') + QStringLiteral("ja"), 1,
         QStringLiteral("Loja_1_20240315.zip")},
        // the cut comes after the removal and counts what remains
        {QStringLiteral("A.B.C.D.E.F.G.H.I.J.K.L.M.N.O.P.Q.R.S.T.U.V"), 1,
         QStringLiteral("ABCDEFGHIJKLMNOPQRST_1_20240315.zip")},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(archiveName(r.company, r.code, QStringLiteral("20240315")), r.expected)
            << r.company.toStdString();
    }
}

TEST(ArchiveName, AcentosKeepsLengthAndTiracaracterOnlyRemovesSix) {
    const QString all = QStringLiteral("ÁáÂâÃãÀàÇçÉéÊêÈèÍíÎîÌìÓóÔôÕõÒòÚúÛûÙùÜü'\"ºª");
    EXPECT_EQ(Acentos(all), QStringLiteral("AaAaAaAaCcEeEeEeIiIiIiOoOoOoOoUuUuUuUu  .."));
    EXPECT_EQ(Acentos(QString()), QString());
    EXPECT_EQ(Tiracaracter(QStringLiteral("a b,c-d.e/f;g:h_i")), QStringLiteral("abcdefg:h_i"));
}
