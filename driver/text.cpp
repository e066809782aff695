// driver text: being written
