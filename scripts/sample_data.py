#!/usr/bin/env python3
"""Prints SQL that fills a sample business database: customers, products, orders and order items
with Portuguese text (accents included) and the system configuration row. Deterministic: the same
seed gives the same rows.

    python3 scripts/sample_data.py [--orders N] [--seed S] > sample.sql
"""
import argparse
import random

FIRST = ["João", "Maria", "José", "Ana", "Antônio", "Francisca", "Luís", "Conceição", "Sebastião",
         "Inês", "Vitória", "Gonçalo", "Lúcia", "Márcio", "Cláudia", "Fábio", "Érica", "Otávio"]
LAST = ["Silva", "Santos", "Oliveira", "Souza", "Conceição", "Araújo", "Gonçalves", "Simões",
        "Magalhães", "Brandão", "Assunção", "Patrício", "Guimarães", "Falcão", "Estêvão"]
CITIES = [("São Paulo", "SP"), ("Goiânia", "GO"), ("Florianópolis", "SC"), ("Maceió", "AL"),
          ("São Luís", "MA"), ("Belém", "PA"), ("Vitória", "ES"), ("Niterói", "RJ"),
          ("Ribeirão Preto", "SP"), ("Uberlândia", "MG"), ("João Pessoa", "PB"), ("Cuiabá", "MT")]
PRODUCTS = ["Pão francês", "Pão de queijo", "Café torrado", "Açúcar cristal", "Feijão carioca",
            "Macarrão espaguete", "Óleo de soja", "Farinha de mandioca", "Leite integral",
            "Manteiga com sal", "Requeijão cremoso", "Pêssego em calda", "Goiabada cascão",
            "Água mineral", "Suco de maracujá", "Biscoito de polvilho", "Linguiça calabresa",
            "Presunto fatiado", "Queijo muçarela", "Sabão em pó"]
UNITS = ["un", "kg", "pct", "cx", "lt"]


def q(text):
    return "'" + text.replace("\\", "\\\\").replace("'", "''") + "'"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--orders", type=int, default=1500)
    ap.add_argument("--seed", type=int, default=2024)
    args = ap.parse_args()
    rnd = random.Random(args.seed)

    out = ["set names utf8mb4;",
           "create table if not exists clientes (id int primary key, nome varchar(80) not null,"
           " cidade varchar(60), uf char(2), email varchar(120), observacao text) character set utf8mb4;",
           "create table if not exists produtos (id int primary key, descricao varchar(80) not null,"
           " unidade varchar(4), preco decimal(10,2)) character set utf8mb4;",
           "create table if not exists pedidos (id int primary key, cliente_id int not null, emissao date,"
           " situacao varchar(20), total decimal(12,2)) character set utf8mb4;",
           "create table if not exists itens_pedido (pedido_id int not null, item int not null,"
           " produto_id int not null, quantidade decimal(10,3), preco decimal(10,2),"
           " primary key (pedido_id, item)) character set utf8mb4;",
           "delete from itens_pedido; delete from pedidos; delete from produtos; delete from clientes;"]

    customers = max(50, args.orders // 3)
    rows = []
    for i in range(1, customers + 1):
        name = f"{rnd.choice(FIRST)} {rnd.choice(LAST)} {rnd.choice(LAST)}"
        city, uf = rnd.choice(CITIES)
        email = f"cliente{i}@exemplo.com.br"
        note = rnd.choice(["", "Cliente desde a inauguração.", "Prefere entrega à tarde.",
                           "Atenção: pagamento só à vista!", "Endereço com \"fundos\"; tocar a campainha."])
        rows.append(f"({i},{q(name)},{q(city)},{q(uf)},{q(email)},{q(note)})")
    out += batched("insert into clientes values", rows)

    prices = {}
    rows = []
    for i, desc in enumerate(PRODUCTS, 1):
        prices[i] = round(rnd.uniform(1.5, 80.0), 2)
        rows.append(f"({i},{q(desc)},{q(rnd.choice(UNITS))},{prices[i]:.2f})")
    out += batched("insert into produtos values", rows)

    orders, items = [], []
    for i in range(1, args.orders + 1):
        total = 0.0
        for item in range(1, rnd.randint(1, 4) + 1):
            pid = rnd.randint(1, len(PRODUCTS))
            qty = round(rnd.uniform(1, 12), 3)
            total += qty * prices[pid]
            items.append(f"({i},{item},{pid},{qty:.3f},{prices[pid]:.2f})")
        day = f"2024-{rnd.randint(1, 12):02d}-{rnd.randint(1, 28):02d}"
        status = rnd.choice(["aberto", "faturado", "cancelado", "em separação"])
        orders.append(f"({i},{rnd.randint(1, customers)},{q(day)},{q(status)},{total:.2f})")
    out += batched("insert into pedidos values", orders)
    out += batched("insert into itens_pedido values", items)
    print("\n".join(out))


def batched(head, rows, size=500):
    return [head + " " + ",".join(rows[i:i + size]) + ";" for i in range(0, len(rows), size)]


if __name__ == "__main__":
    main()
