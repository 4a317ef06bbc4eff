#!/usr/bin/env python3
"""Writes a dump-like SQL file of about SIZE_MB megabytes to standard output, the same bytes on
every run: the table layout and extended INSERT lines that mysqldump writes, with Portuguese
names, streets and product descriptions, so that it compresses as a real dump does.

Usage: make_dump.py SIZE_MB > backup.sql
"""
import random
import sys

FIRST = ["João", "Maria", "José", "Ana", "Antônio", "Francisca", "Luís", "Conceição", "Sebastião",
         "Lúcia", "Márcio", "Glória", "Inês", "Tânia", "Vitória", "Cláudio", "Letícia", "Ângela"]
LAST = ["Silva", "Gonçalves", "Araújo", "Conceição", "Magalhães", "Simões", "Loureiro", "Assunção",
        "Brandão", "Falcão", "Guimarães", "Nóbrega", "Queirós", "Damião", "Estêvão", "Sá"]
CITIES = ["São Paulo", "Belém", "Maceió", "Goiânia", "Florianópolis", "Vitória", "São Luís",
          "Cuiabá", "Ribeirão Preto", "Jundiaí", "Petrópolis", "Niterói", "Uberlândia"]
STREETS = ["Rua da Conceição", "Avenida São João", "Travessa Tiradentes", "Praça da Sé",
           "Rua Barão de Itapetininga", "Alameda Santos", "Rua Açaí", "Estrada do Pontal"]
PRODUCTS = ["Pão francês", "Açúcar refinado", "Café torrado e moído", "Feijão carioca",
            "Óleo de soja", "Macarrão espaguete", "Farinha de mandioca", "Sabão em pó",
            "Leite integral", "Maçã gala", "Água mineral sem gás", "Pão de queijo congelado"]
UNITS = ["un", "kg", "cx", "pct", "l", "fardo"]

HEADER = """-- MariaDB dump 10.19  Distrib 10.11.6-MariaDB, for debian-linux-gnu (x86_64)
--
-- Host: 127.0.0.1    Database: erp
-- ------------------------------------------------------
/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;
/*!40101 SET NAMES utf8mb4 */;

--
-- Table structure for table `{table}`
--

DROP TABLE IF EXISTS `{table}`;
CREATE TABLE `{table}` (
  `id` int(11) NOT NULL,
  `nome` varchar(80) DEFAULT NULL,
  `endereco` varchar(120) DEFAULT NULL,
  `cidade` varchar(40) DEFAULT NULL,
  `descricao` varchar(120) DEFAULT NULL,
  `quantidade` decimal(12,3) DEFAULT NULL,
  `unidade` char(5) DEFAULT NULL,
  `valor` decimal(12,2) DEFAULT NULL,
  `data` date DEFAULT NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

LOCK TABLES `{table}` WRITE;
"""


def row(r, i):
    return "({},'{} {} {}','{}, {}','{}','{}',{:.3f},'{}',{:.2f},'2024-{:02d}-{:02d}')".format(
        i, r.choice(FIRST), r.choice(LAST), r.choice(LAST), r.choice(STREETS), r.randint(1, 4000),
        r.choice(CITIES), r.choice(PRODUCTS), r.uniform(0, 500), r.choice(UNITS),
        r.uniform(0.5, 9999), r.randint(1, 12), r.randint(1, 28))


def main():
    target = int(sys.argv[1]) * 1000 * 1000
    r = random.Random(20240315)
    out = sys.stdout.buffer
    written, table, i = 0, 0, 0
    while written < target:
        table += 1
        text = HEADER.format(table="movimento_%02d" % table).encode()
        out.write(text)
        written += len(text)
        # One table is about 50 MB of INSERT lines of about 1 MB each, as mysqldump groups them.
        for _ in range(50):
            rows = []
            for _ in range(6000):
                i += 1
                rows.append(row(r, i))
            line = ("INSERT INTO `movimento_%02d` VALUES " % table + ",".join(rows) + ";\n").encode()
            out.write(line)
            written += len(line)
            if written >= target:
                break
        tail = b"UNLOCK TABLES;\n\n"
        out.write(tail)
        written += len(tail)
    out.write(b"-- Dump completed on 2024-03-15 14:27:39\n")


if __name__ == "__main__":
    main()
