// driver services: being written
